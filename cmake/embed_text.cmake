# Writes a header holding the bytes of INPUT as the string_view NAME, unchanged byte for byte.
# Usage: cmake -DINPUT=file -DOUTPUT=header.h -DNAME=kName -P embed_text.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
string(REPLACE "\n" "\"\n\"" bytes "${bytes}")
get_filename_component(input_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp "// Generated from ${input_name} at build time; the bytes are the file's, unchanged.
#pragma once
#include <string_view>
namespace lumarko {
inline constexpr char ${NAME}Bytes[] =
\"${bytes}\";
inline constexpr std::string_view ${NAME}{${NAME}Bytes, sizeof(${NAME}Bytes) - 1};
}  // namespace lumarko
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
