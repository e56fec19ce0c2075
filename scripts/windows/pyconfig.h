/* Interpreter configuration of a 64-bit Windows CPython 3.13, as far as the
 * public headers need it, for checking our sources with the MinGW-w64 cross
 * compiler (scripts/check_windows.sh). Not used by any real build: a Windows
 * build compiles against the interpreter's own headers. */
#ifndef PELLUCOR_WIN_PYCONFIG_H
#define PELLUCOR_WIN_PYCONFIG_H

#if !defined(_WIN64)
#error "this configuration describes 64-bit Windows only"
#endif

#define NT_THREADS 1
#define MS_WIN32 1
#define MS_WIN64 1
#define MS_WINDOWS 1
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL 1
#define PY_SUPPORT_TIER 1

/* Windows is LLP64: long stays 32 bits while pointers are 64. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_LONG_DOUBLE 16
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 16

#define HAVE_SSIZE_T 1
#define HAVE_WCHAR_H 1
#define HAVE_STDARG_PROTOTYPES 1
#define HAVE_LARGEFILE_SUPPORT 1
#define HAVE_SYS_STAT_H 1
#define HAVE_STDDEF_H 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_PROCESS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_CLOCK 1
#define HAVE_STRFTIME 1
#define HAVE_PUTENV 1
#define HAVE_FTIME 1
#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define PY_FORMAT_SIZE_T "I"
#define PLATFORM "win32"
#define PYD_PLATFORM_TAG "win_amd64"
#define WORD_BIT 32
#define Py_WINVER 0x0602
#define Py_NTDDI 0x06020000
#define USE_SOCKET 1

#endif
