/*
 * Pins down how a movie note is written, read back and searched, and the run arithmetic that its
 * frame numbers rest on. The reading tests put literal text where MovieNotePath points and compare
 * what ReadMovieNote returns, so they fix the format without the writer. WrittenLinesReadBack goes
 * the other way, with the writer, the repair mark and the added movie called in the order a
 * recording and its later repair would. The last test needs no file: it checks counting, placing
 * and adding on runs held in memory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "movie/note/movie_note.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

// The two empty forms of numbers differ: nullopt means the note can't say which numbers the movie
// holds, while an empty FrameRuns means it is known to hold none.
NotedMovie Noted(std::string id, NoteFlush flushed, std::optional<FrameRuns> numbers) {
  return {std::move(id), flushed, std::move(numbers)};
}

// The note counts its last whole "flushed" line: a line a crash cut short
// is not one, and a note cut inside the movie's line names no movie. Its
// "frames" lines say which numbers the movie holds, when they add up to
// what the flushes say; a note of the first version says nothing of them,
// nor of the movie's id.
TEST(MovieNote, ReadsWhatWasWrittenWhole) {
  struct Case {
    const char* what;
    std::string text;
    bool names;  // a movie is named
    // Expected in the order of the note: the recording's movie first, then one a repair wrote.
    std::vector<NotedMovie> movies;
    bool repairBegun;
  };
  const std::string v1 = "tlvr movie note 1\n/home/u/m.avi\n";
  const std::string v2 = "tlvr movie note 2\n/home/u/m.avi\nmovie 0a1b\n";
  // Each frames line covers just its own flush, while the flushed line gives running totals: the
  // highest number, then the count. Here 30 + 9 + 21 = 60 numbers reach up to 62, as 31 and 41 are
  // missing.
  const std::string twice =
      "frames 1-30\nflushed 30 30 100 1100\nframes 32-40 42-62\nflushed 62 60 100 2100\n";
  // A line is whole only with its newline, so a flushed line with all four numbers but no newline
  // still falls back to the one before. Frames wait for their flushed line: 32-61 is dropped when
  // that line is cut. Runs 5-9 and 1-4 do add up to 9, yet being out of order is enough to lose
  // the numbers, though the flush itself stays.
  const Case cases[] = {
      {"first version, never flushed", v1, true, {Noted("", {}, std::nullopt)}, false},
      {"first version, flushed twice",
       v1 + "flushed 30 30 100 1100\nflushed 61 60 100 2100\n",
       true,
       {Noted("", {61, 60, 100, 2100}, std::nullopt)},
       false},
      {"first version, the last line cut short",
       v1 + "flushed 30 30 100 1100\nflushed 61 60 1",
       true,
       {Noted("", {30, 30, 100, 1100}, std::nullopt)},
       false},
      {"first version, a line cut at its end",
       v1 + "flushed 30 30 100 1100\nflushed 61 60 100 2100",
       true,
       {Noted("", {30, 30, 100, 1100}, std::nullopt)},
       false},
      {"first version, a repair began and wrote a movie",
       v1 + "flushed 30 30 100 1100\nrepairing\nmovie 2c3d\nflushed 40 40 100 1500\n",
       true,
       {Noted("", {30, 30, 100, 1100}, std::nullopt),
        Noted("2c3d", {40, 40, 100, 1500}, std::nullopt)},
       true},
      {"never flushed", v2, true, {Noted("0a1b", {}, FrameRuns{})}, false},
      {"flushed twice",
       v2 + twice,
       true,
       {Noted("0a1b", {62, 60, 100, 2100}, FrameRuns{{1, 30}, {32, 40}, {42, 62}})},
       false},
      {"the flushed line after the frames cut short",
       v2 + "frames 1-30\nflushed 30 30 100 1100\nframes 32-61\nflushed 61 6",
       true,
       {Noted("0a1b", {30, 30, 100, 1100}, FrameRuns{{1, 30}})},
       false},
      {"a flush without its frames",
       v2 + "frames 1-30\nflushed 30 30 100 1100\nflushed 61 60 100 2100\n",
       true,
       {Noted("0a1b", {61, 60, 100, 2100}, std::nullopt)},
       false},
      {"frames that do not add up",
       v2 + "frames 1-29\nflushed 30 30 100 1100\n",
       true,
       {Noted("0a1b", {30, 30, 100, 1100}, std::nullopt)},
       false},
      {"frames not in order",
       v2 + "frames 5-9 1-4\nflushed 9 9 100 1100\n",
       true,
       {Noted("0a1b", {9, 9, 100, 1100}, std::nullopt)},
       false},
      {"a repair wrote a movie",
       v2 + twice + "repairing\nmovie 2c3d\nframes 1-62\nflushed 62 62 100 2100\n",
       true,
       {Noted("0a1b", {62, 60, 100, 2100}, FrameRuns{{1, 30}, {32, 40}, {42, 62}}),
        Noted("2c3d", {62, 62, 100, 2100}, FrameRuns{{1, 62}})},
       true},
      {"cut inside the movie's line", "tlvr movie note 2\n/home/u/m.a", false, {}, false},
      {"empty", "", false, {}, false},
      {"a later version's", "tlvr movie note 3\n/home/u/m.avi\n", false, {}, false},
      {"someone else's file", "movie.avi\n", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the text is in the file before it
    // is read.
    std::ofstream(MovieNotePath(dir.Path()), std::ios::binary) << c.text;
    std::string error;
    const std::optional<MovieNote> note = ReadMovieNote(dir.Path(), &error);
    // A failed ASSERT leaves the whole test, so the cases after it don't run; the EXPECTs below
    // let the loop go on.
    ASSERT_EQ(note.has_value(), c.names) << error;
    if (!note) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_EQ(note->moviePath, "/home/u/m.avi");
    EXPECT_EQ(note->movies, c.movies);
    EXPECT_EQ(note->repairBegun, c.repairBegun);
  }
}

// A movie is known by its id; a note of the first version knows none, and
// takes whatever is under the name for its recording's movie.
TEST(MovieNote, FindsTheMovieByItsId) {
  struct Case {
    const char* what;
    std::string lines;  // after the path
    std::string id;     // the movie's
    std::optional<NoteFlush> found;
  };
  // Starts right after the path, so used alone it makes a first-version note whose recording has
  // no id, though the repair's movie has one. There an id that matches the repair's still finds
  // the repair's movie, and any other falls to the recording's.
  const std::string flushes =
      "flushed 30 30 100 1100\nrepairing\nmovie 2c3d\nflushed 40 40 100 1500\n";
  const Case cases[] = {
      {"the recording's movie", "movie 0a1b\n" + flushes, "0a1b", NoteFlush{30, 30, 100, 1100}},
      {"the repair's", "movie 0a1b\n" + flushes, "2c3d", NoteFlush{40, 40, 100, 1500}},
      {"another movie", "movie 0a1b\n" + flushes, "9e9e", std::nullopt},
      {"a movie without an id", "movie 0a1b\n" + flushes, "", std::nullopt},
      {"first version, a movie without an id", flushes, "", NoteFlush{30, 30, 100, 1100}},
      {"first version, another movie", flushes, "9e9e", NoteFlush{30, 30, 100, 1100}},
      {"first version, the repair's", flushes, "2c3d", NoteFlush{40, 40, 100, 1500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // Only the start counts: flushes holds a movie line too, but further down.
    const bool firstVersion = !c.lines.starts_with("movie");
    std::ofstream(MovieNotePath(dir.Path()), std::ios::binary)
        << "tlvr movie note " << (firstVersion ? 1 : 2) << "\n/home/u/m.avi\n"
        << c.lines;
    const std::optional<MovieNote> note = ReadMovieNote(dir.Path(), nullptr);
    ASSERT_TRUE(note);
    const NotedMovie* movie = note->Find(c.id);
    // Compares only whether something was found, so the flush is read through the pointer just
    // when there is one.
    ASSERT_EQ(movie != nullptr, c.found.has_value());
    if (movie) {
      EXPECT_EQ(movie->flushed, *c.found);
    }
  }
}

// What the writer writes, the reader reads; lines added to a kept note
// keep the lines before it.
TEST(MovieNote, WrittenLinesReadBack) {
  testing::TempDir dir;
  {
    // Closed as the recording's process ends, before a later one repairs.
    MovieNoteWriter writer;
    ASSERT_TRUE(writer.Create(dir.Path(), "/home/u/m.avi", "0a1b", nullptr));
    // The flush carries totals so far, the list only the new numbers: 5 here, then 2 more make the
    // 7 of the next call.
    ASSERT_TRUE(writer.AddFlush({6, 5, 1000, 2000}, {1, 2, 3, 5, 6}, nullptr));
    ASSERT_TRUE(writer.AddFlush({8, 7, 1000, 2100}, {7, 8}, nullptr));
  }
  ASSERT_TRUE(NoteRepairBegun(dir.Path(), nullptr));
  const NotedMovie repaired = Noted("2c3d", {8, 8, 1000, 2500}, FrameRuns{{1, 8}});
  ASSERT_TRUE(AddMovieToNote(dir.Path(), repaired, nullptr));
  const std::optional<MovieNote> note = ReadMovieNote(dir.Path(), nullptr);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->moviePath, "/home/u/m.avi");
  // Must stop the test on failure, since both elements are indexed next.
  ASSERT_EQ(note->movies.size(), 2u);
  // Only the last flush remains, and the runs join across flushes: 5, 6 from the first and 7, 8
  // from the second become 5-8, with 4 still missing.
  EXPECT_EQ(note->movies[0], Noted("0a1b", {8, 7, 1000, 2100}, FrameRuns{{1, 3}, {5, 8}}));
  EXPECT_EQ(note->movies[1], repaired);
  EXPECT_TRUE(note->repairBegun);
}

TEST(FrameRuns, PlacesAndAddsNumbers) {
  // Both ends of a run belong to it, so these hold 4 + 5 + 1 = 10 numbers.
  const FrameRuns runs{{1, 4}, {6, 10}, {12, 12}};
  EXPECT_EQ(CountOf(runs), 10);
  struct Place {
    int32_t number;
    int64_t index;
  };
  // The index is how many held numbers come before this one, from 0: 10 has 1-4 and 6-9 before it,
  // so 8. A number in a gap or past the end gives -1.
  for (const Place& p : {Place{1, 0}, Place{4, 3}, Place{5, -1}, Place{6, 4}, Place{10, 8},
                         Place{11, -1}, Place{12, 9}, Place{13, -1}}) {
    SCOPED_TRACE(p.number);
    EXPECT_EQ(IndexIn(runs, p.number), p.index);
  }
  struct Added {
    int32_t number;
    FrameRuns runs;
  };
  // Runs stay sorted and merged: 13 touches 12 and lengthens its run, while 14 leaves 13 out and
  // so starts a run of its own.
  const Added added[] = {
      {5, {{1, 10}, {12, 12}}},  // joins two runs
      {11, {{1, 4}, {6, 12}}},   // and these
      {14, {{1, 4}, {6, 10}, {12, 12}, {14, 14}}},
      {13, {{1, 4}, {6, 10}, {12, 13}}},
      {3, runs},  // there already
  };
  for (const Added& a : added) {
    SCOPED_TRACE(a.number);
    // AddTo changes its argument, so each case starts from a fresh copy.
    FrameRuns more = runs;
    AddTo(more, a.number);
    EXPECT_EQ(more, a.runs);
  }
  FrameRuns none;
  AddTo(none, 7);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(none, (FrameRuns{{7, 7}}));
}

}  // namespace
}  // namespace tlvr
