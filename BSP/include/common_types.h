// Integer types and truth values shared by every module of the firmware.
#ifndef COMMON_TYPES_H
#define COMMON_TYPES_H

#ifndef __ASSEMBLER__

typedef unsigned char uint8;
typedef unsigned short uint16;
typedef unsigned int uint32;
typedef unsigned long long uint64;
typedef signed char int8;
typedef signed short int16;
typedef signed int int32;
typedef signed long long int64;
// One byte wide, unlike C++ bool it keeps whatever value is stored: 2 is neither TRUE nor FALSE,
// so test it against zero.
typedef unsigned char boolean;

static_assert(sizeof(uint8) == 1 && sizeof(uint16) == 2 && sizeof(uint32) == 4 &&
                  sizeof(uint64) == 8 && sizeof(int32) == 4 && sizeof(boolean) == 1,
              "integer types do not have the sizes their names promise");

#endif /* __ASSEMBLER__ */

// Outside the assembler guard, so assembly sources can use these four names too.
#define TRUE  1
#define FALSE 0
#define ON    1
#define OFF   0

#ifndef NULL
// GCC's built-in null constant converts to every pointer type without a cast.
#define NULL __null
#endif

#endif /* COMMON_TYPES_H */
