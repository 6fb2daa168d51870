// The page, its script and its style, built into the program from tools/room/view/page/ (the
// build embeds the files as they are; embed_page.cmake writes page_assets.cc).
#pragma once

#include <string_view>

namespace quern::room::view::assets {

std::string_view page_html();
std::string_view view_js();
std::string_view view_css();

}  // namespace quern::room::view::assets
