#pragma once

/* When and for which processor this runtime was built, fixed at compile time. */
const char *build_stamp_date();
const char *build_stamp_time();
const char *build_stamp_arch();
const char *build_stamp_release();
