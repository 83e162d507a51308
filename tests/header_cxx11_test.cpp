// The header's checks compiled as C++11.
#include "header_test.c"
