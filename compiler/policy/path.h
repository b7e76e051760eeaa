// Lexical path cleaning and the process's own locations (working directory, executable),
// shared by every part of the compiler that resolves files.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Newly allocated (malloc) cleaned copy of path: repeated and trailing slashes, "."
// segments and resolvable ".." segments removed; "" gives ".". Null when path is null or
// memory runs out. The caller frees it.
char *nrc_path_clean(const char *path);

// Newly allocated cleaned copy of everything up to the last slash of path ("." when there
// is none, "/" for "/file"), or null as for nrc_path_clean.
char *nrc_path_dir(const char *path);

// Sets *out to a newly allocated absolute path of the current directory and returns true.
// A PWD naming the same directory is preferred, so symbolic link names the user sees are
// kept. True with *out null when the current directory cannot be examined at all; false
// when memory runs out or the system cannot tell the directory.
bool nrc_path_working_directory(char **out);

// Sets *out to a newly allocated absolute, cleaned path of the running executable (links
// resolved) and returns true; true with *out null when the system names none; false when
// memory runs out or the working directory is needed and cannot be found.
bool nrc_path_executable(char **out);

#ifdef __cplusplus
}
#endif
