# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DNAME=name -P embed-file.cmake
# Writes a source file defining `const std::string_view NAME` in namespace NAMESPACE with the bytes of INPUT.
# The bytes are written as numbers, so that no content of the file can end a literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\nnamespace {\n\n"
  "const char bytes[${size} + 1] = {\n${bytes}0};\n\n}  // namespace\n\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}(bytes, ${size});\n\n}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
