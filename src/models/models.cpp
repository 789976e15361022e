// Record types of the program; see the headers beside this file.
#include "common/error.h"
