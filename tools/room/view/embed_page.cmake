# Writes a C++ file that holds the page's files as byte arrays (cmake -P, with SOURCE_DIR and
# OUTPUT set). Run by the build whenever one of the files changes.
function(embed_one var file)
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR bytes "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${hex}")
  set(${var} "constexpr unsigned char k${var}[] = {${array}};\nconstexpr std::size_t k${var}Size = ${bytes};\n" PARENT_SCOPE)
endfunction()

embed_one(Page page/index.html)
embed_one(Script page/view.js)
embed_one(Style page/view.css)

file(WRITE "${OUTPUT}.tmp" "// Written by tools/room/view/embed_page.cmake from tools/room/view/page/; do not edit.
#include \"tools/room/view/page_assets.h\"

#include <cstddef>

namespace quern::room::view::assets {
namespace {
${Page}${Script}${Style}
std::string_view as_text(const unsigned char* bytes, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}
}  // namespace

std::string_view page_html() { return as_text(kPage, kPageSize); }
std::string_view view_js() { return as_text(kScript, kScriptSize); }
std::string_view view_css() { return as_text(kStyle, kStyleSize); }

}  // namespace quern::room::view::assets
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
