#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "movie/vfw/utf16.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "support/temp_dir.h"

namespace tlvr::vfw {
namespace {

TEST(Utf16, FileNamesConvertExactlyOrNotAtAll) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case exact[] = {
      {"", u""},
      {"/tmp/filme.avi", u"/tmp/filme.avi"},
      {"/tmp/v\xC3\xAD"
       "deo \xE2\x82\xAC.avi",
       u"/tmp/v\u00EDdeo \u20AC.avi"},
      {"/tmp/\xF0\x9F\x8E\xAC.avi", u"/tmp/\U0001F3AC.avi"},  // needs a surrogate pair
  };
  for (const Case& c : exact) {
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf8FromUtf16(c.utf16.c_str()), c.utf8) << c.utf8;
  }
  // Names that cannot cross unchanged are refused rather than altered.
  for (const std::string bad : {"/tmp/v\xED"
                                "deo.avi",
                                "\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
    EXPECT_EQ(Utf16FromUtf8(bad), std::nullopt) << bad;
  }
  for (const std::u16string& bad : {std::u16string(1, u'\xD800'), std::u16string(u"a\xDC00")}) {
    EXPECT_EQ(Utf8FromUtf16(bad.c_str()), std::nullopt);
  }
}

// A Latin-1 name is a legal Linux file name but no UTF-8: the movie is not
// written under some other name.
TEST(Utf16, AMovieNameThatIsNoUtf8IsRefused) {
  tlvr::testing::TempDir dir;
  auto writer = TAviFromBitmaps::CreateAviFile(dir.File("v\xED"
                                                        "deo.avi"),
                                               MKFOURCC('D', 'I', 'B', ' '), 25, 1);
  const Bitmap frame(8, 8, 32);
  EXPECT_EQ(writer->AppendNewFrame(&frame), E_FAIL);
  EXPECT_EQ(writer->GetLastErrorMessage(), "Unable to Create the Movie File");
  writer.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace tlvr::vfw
