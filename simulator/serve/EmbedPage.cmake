# cmake -DOUT=file.cpp -DFILES="a|b" -P EmbedPage.cmake: the page's files as byte arrays, found by
# pageFile() (PageFiles.h).
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(file ${FILES})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "EmbedPage: no content type for ${name}")
  endif()
  string(APPEND arrays "const unsigned char file${index}[] = {${hex}};\n")
  string(APPEND table "  {\"/${name}\", \"${type}\", file${index}, sizeof file${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.new "// Made by EmbedPage.cmake from simulator/serve/page/.
#include \"simulator/serve/PageFiles.h\"

#include <cstddef>

namespace devicetool {
namespace {
${arrays}
struct Entry {
  std::string_view path, contentType;
  const unsigned char* bytes;
  std::size_t size;
};
const Entry entries[] = {
${table}};
}  // namespace

std::optional<PageFile> pageFile(std::string_view path) {
  if (path == \"/\") path = \"/index.html\";
  for (const auto& entry : entries)
    if (entry.path == path) return PageFile{entry.contentType, {reinterpret_cast<const char*>(entry.bytes), entry.size}};
  return std::nullopt;
}

}  // namespace devicetool
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
