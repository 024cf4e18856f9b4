# Writes OUT: a C++ source with the bytes of FILES (paths below BASE_DIR, separated by "|")
# and the function wdn::embedded::FUNCTION() listing them. JSON files must parse, so a broken
# data file stops the build instead of vanishing at run time.
string(REPLACE "|" ";" files "${FILES}")

set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  set(path ${BASE_DIR}/${rel})
  if(rel MATCHES "\\.json$")
    file(READ ${path} text)
    string(JSON kind ERROR_VARIABLE json_error TYPE "${text}")
    if(json_error)
      message(FATAL_ERROR "${path}: not valid JSON: ${json_error}")
    endif()
  endif()
  file(SIZE ${path} size)
  file(READ ${path} hex HEX)
  # 32 bytes a line.
  string(LENGTH "${hex}" hex_length)
  set(bytes "")
  set(pos 0)
  while(pos LESS hex_length)
    string(SUBSTRING "${hex}" ${pos} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chunk "${chunk}")
    string(APPEND bytes "${chunk}\n")
    math(EXPR pos "${pos} + 64")
  endwhile()
  string(APPEND arrays "const char data${index}[] = {\n${bytes}'\\0'};\n")
  string(APPEND entries "        {\"${rel}\", std::string_view(data${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "    return {};")
else()
  set(body "    static const EmbeddedFile files[] = {\n${entries}    };\n    return files;")
endif()

set(source "// Generated at build time from the data folder; do not edit.
#include \"wdn/embedded.h\"

namespace {
${arrays}}  // namespace

namespace wdn::embedded {

std::span<const EmbeddedFile> ${FUNCTION}()
{
${body}
}

}  // namespace wdn::embedded
")

# Rewrite only on change, so unchanged data does not rebuild the library.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUT} "${source}")
