// The content a photos document denotes: the open picture rendered under its edits into the
// blob store, and each way it can fail, with what the content hook needs to report it.
#include "apps/photos/src/open_picture_content.h"

#include <gtest/gtest.h>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/doc.h"
#include "testing/photos/picture_fixtures.h"
#include "testing/temp_dir.h"

namespace quern::photos {
namespace {

using namespace test;
using Reason = OpenPictureFailure::Reason;

// Always stores the edits but stores an open image only when one is given, so a nullopt image
// yields a committed document with no picture open. EXPECT rather than ASSERT lets a failed store
// be reported while the document is still returned.
crdt::Document viewer_with(const std::optional<OpenImage>& image, const Edits& edits) {
  crdt::Document doc{crdt::ActorId("aa")};
  EXPECT_TRUE(store_edits(doc, edits));
  if (image) {
    EXPECT_TRUE(store_open_image(doc, *image));
  }
  doc.commit();
  return doc;
}

TEST(RenderOpenPicture, StoresThePngOfTheEditedPicture) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  const RgbaPicture picture = pattern(8, 4);
  const auto content = store.put(png_of(picture));
  ASSERT_TRUE(content);
  const OpenImage image{"/nowhere/a.png", "a.png", 8, 4, *content};
  // The crop keeps x from 0 to 0.5 of the 8 x 4 pattern, a 4 x 4 square, and one quarter turn
  // leaves it 4 x 4. Because the size alone cannot show the turn happened, the pixel check below
  // does that.
  const crdt::Document doc = viewer_with(image, Edits{Rect01{0, 0, 0.5, 1}, 1});

  const auto rendered = render_open_picture(doc, store);
  ASSERT_TRUE(rendered);
  const auto png = store.get(*rendered);
  ASSERT_TRUE(png) << "the result names bytes in the store";
  // The rendered blob is a PNG that holds the edits themselves, so decoding it must already give
  // the turned picture.
  const auto decoded = decode_oriented(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4u) << "the left half, turned a quarter clockwise";
  EXPECT_EQ(decoded->height, 4u);
  EXPECT_EQ(pixel(*decoded, 0, 0), pixel(picture, 0, 3)) << "the top-left pixel was the bottom-left";
}

TEST(RenderOpenPicture, SaysWhyNothingWasRendered) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  const auto not_a_picture = store.put(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  ASSERT_TRUE(not_a_picture);
  // A hash of bytes that were never put names content the store cannot return.
  const std::string missing = folio::blobstore::hash_bytes("never stored");
  struct Case {
    std::string_view why;
    std::optional<OpenImage> image;
    Reason reason;
  };
  for (const Case& c : {
           Case{"no picture open", std::nullopt, Reason::NoOpenPicture},
           Case{"content the store lacks", OpenImage{"/nowhere/a.png", "a.png", 1, 1, missing}, Reason::NoPictureBytes},
           Case{"a path that cannot be read", OpenImage{dir.file("absent.png"), "absent.png", 1, 1, std::nullopt},
                Reason::NoPictureBytes},
           Case{"bytes that do not decode", OpenImage{"/nowhere/a.png", "a.png", 1, 1, *not_a_picture},
                Reason::NotRendered},
       }) {
    // Each case uses empty edits, so only the open image decides whether rendering fails and why.
    const auto rendered = render_open_picture(viewer_with(c.image, Edits{}), store);
    ASSERT_FALSE(rendered) << c.why;
    EXPECT_EQ(rendered.error().reason, c.reason) << c.why;
    // The error carries the open image's path and content for the content hook, or an empty path
    // and nullopt content when no picture is open.
    EXPECT_EQ(rendered.error().path, c.image ? c.image->path : "") << c.why;
    EXPECT_EQ(rendered.error().content, c.image ? c.image->content : std::nullopt) << c.why;
  }
}

}  // namespace
}  // namespace quern::photos
