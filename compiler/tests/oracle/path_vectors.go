// Writes path_vectors.txt: path.Clean and path.Dir of a list of inputs, one line each as
// "<input>\t<clean>\t<dir>" (an empty input is written as is).
// Run by hand with Go 1.19 (Debian golang-go): go run path_vectors.go > path_vectors.txt
package main

import (
	"fmt"
	"path"
)

func main() {
	inputs := []string{
		"", ".", "..", "/", "//", "///a//", "./", "a", "/a", "a/", "a//b/./c/..", "/../x",
		"a/../..", "../../a/..", "/a/b/../../..", "a/b/c", "file", "/file", "./file",
		"a/./b/./", "../a/../b", "/./", "abc/def/../../ghi", "a/b/../c/./d/", "/x/..",
		"..a/b..", ".../...", "a/...", "x/../../y/./z", "//a/b//c///",
	}
	for _, in := range inputs {
		fmt.Printf("%s\t%s\t%s\n", in, path.Clean(in), path.Dir(in))
	}
}
