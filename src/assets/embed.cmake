# cmake -DIN=<file> -DOUT=<file.cpp> -DSYM=<symbol> -P embed.cmake
# Writes one file's bytes as a C++ array, with the time it was embedded.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
if(size EQUAL 0)
  set(body "0")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  # Break the one long line every 32 bytes to keep compilers and editors happy.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
endif()
string(TIMESTAMP now "%s" UTC)
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYM}[] = {\n${body}\n};\n"
  "extern const std::size_t ${SYM}_size = ${size};\n"
  "extern const long long ${SYM}_mtime = ${now};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
