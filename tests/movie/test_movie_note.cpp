#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "movie/movie_note.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

// The note counts its last whole "flushed" line: a line a crash cut short
// is not one, and a note cut inside the movie's line names no movie.
TEST(MovieNote, ReadsWhatWasWrittenWhole) {
  struct Case {
    const char* what;
    std::string text;
    bool names;  // a movie is named
    NoteFlush flushed;
    bool repairBegun;
  };
  const std::string head = "tlvr movie note 1\n/home/u/m.avi\n";
  const Case cases[] = {
      {"never flushed", head, true, {}, false},
      {"flushed twice",
       head + "flushed 30 30 100 1100\nflushed 61 60 100 2100\n",
       true,
       {61, 60, 100, 2100},
       false},
      {"the last line cut short",
       head + "flushed 30 30 100 1100\nflushed 61 60 1",
       true,
       {30, 30, 100, 1100},
       false},
      {"a line cut at its end",
       head + "flushed 30 30 100 1100\nflushed 61 60 100 2100",
       true,
       {30, 30, 100, 1100},
       false},
      {"a repair began",
       head + "flushed 30 30 100 1100\nrepairing\n",
       true,
       {30, 30, 100, 1100},
       true},
      {"cut inside the movie's line", "tlvr movie note 1\n/home/u/m.a", false, {}, false},
      {"empty", "", false, {}, false},
      {"someone else's file", "movie.avi\n", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::ofstream(MovieNotePath(dir.Path()), std::ios::binary) << c.text;
    std::string error;
    const std::optional<MovieNote> note = ReadMovieNote(dir.Path(), &error);
    ASSERT_EQ(note.has_value(), c.names) << error;
    if (!note) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_EQ(note->moviePath, "/home/u/m.avi");
    EXPECT_EQ(note->flushed, c.flushed);
    EXPECT_EQ(note->repairBegun, c.repairBegun);
  }
}

// What the writer writes, the reader reads; a line added to a kept note
// keeps the lines before it.
TEST(MovieNote, WrittenLinesReadBack) {
  testing::TempDir dir;
  {
    // Closed as the recording's process ends, before a later one repairs.
    MovieNoteWriter writer;
    ASSERT_TRUE(writer.Create(dir.Path(), "/home/u/m.avi", nullptr));
    ASSERT_TRUE(writer.AddFlush({30, 29, 1000, 2000}, nullptr));
  }
  ASSERT_TRUE(NoteRepairBegun(dir.Path(), nullptr));
  ASSERT_TRUE(AddToMovieNote(dir.Path(), {45, 44, 1000, 2500}, nullptr));
  const std::optional<MovieNote> note = ReadMovieNote(dir.Path(), nullptr);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->moviePath, "/home/u/m.avi");
  EXPECT_EQ(note->flushed, (NoteFlush{45, 44, 1000, 2500}));
  EXPECT_TRUE(note->repairBegun);
}

}  // namespace
}  // namespace tlvr
