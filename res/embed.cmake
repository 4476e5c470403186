# Turns a binary file into a C++ source defining NAME[] and NAME_size; run with cmake -P.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -DHEADER=res/header.h -P embed.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
    "const std::size_t ${NAME}_size = ${byte_count};\n")
