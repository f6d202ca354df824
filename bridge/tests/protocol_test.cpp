/*
 * Checks the text protocol of the bridge in both directions without starting the program.
 * Arguments and command lines go through their parsers as tables of input and expected result.
 * Status and download messages are encoded to JSON lines, decoded again and also written through a
 * pipe. The last test feeds chunks to the line splitter and passes the resulting lines to the
 * command parser, the path on which a cut-off line could otherwise turn into a command.
 */
#include "bridge/protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace bridge {
namespace {

// The two options treat their values differently: a save directory is trimmed, while a store mode
// must match exactly, so " pc_only" falls back to pc_and_card.
TEST(BridgeArgs, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    std::string saveDir;
    std::string storeMode;
    bool help = false;
  };
  // When an option is repeated the last value wins, even an unknown one: "pc_only" followed by "x"
  // ends as pc_and_card, not pc_only. An option with no value after it changes nothing, and
  // unknown arguments are skipped.
  const Case kCases[] = {
      {{}, "", "pc_and_card"},
      {{"--help"}, "", "pc_and_card", true},
      {{"--store-mode", "pc_only", "-h"}, "", "pc_only", true},
      {{"--save-dir", "--help"}, "--help", "pc_and_card", false},
      {{"--HELP"}, "", "pc_and_card", false},
      {{"--save-dir", "/a/b"}, "/a/b", "pc_and_card"},
      {{"--save-dir", "  /a b/c \n"}, "/a b/c", "pc_and_card"},
      {{"--save-dir", "/one", "--save-dir", "/two"}, "/two", "pc_and_card"},
      {{"--store-mode", "pc_only"}, "", "pc_only"},
      {{"--store-mode", "PC_ONLY"}, "", "pc_and_card"},
      {{"--store-mode", " pc_only"}, "", "pc_and_card"},
      {{"--store-mode", "pc_only", "--store-mode", "x"}, "", "pc_and_card"},
      {{"--store-mode"}, "", "pc_and_card"},
      {{"--save-dir"}, "", "pc_and_card"},
      {{"--store-mode", "pc_only", "--save-dir"}, "", "pc_only"},
      // An option's value is consumed even when it looks like an option.
      {{"--save-dir", "--store-mode", "pc_only"}, "--store-mode", "pc_and_card"},
      {{"-psn_0_1", "--save-dir", "/x", "extra", "--store-mode", "pc_only"}, "/x", "pc_only"},
      {{"--save-dir", "   "}, "", "pc_and_card"},
      {{"--SAVE-DIR", "/x"}, "", "pc_and_card"},
  };
  for (const auto& c : kCases) {
    std::string trace;
    // Brackets keep argument borders and spaces visible in a failure message.
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    BridgeArgs a = ParseBridgeArgs(c.args);
    EXPECT_EQ(a.saveDir, c.saveDir);
    EXPECT_EQ(a.storeMode, c.storeMode);
    EXPECT_EQ(a.help, c.help);
  }
}

TEST(BridgeCommand, CommandTable) {
  struct Case {
    std::string line;
    CommandKind kind;
    std::string arg;
  };
  // The line is trimmed first and then matched with case. The argument starts after the first bar,
  // so "/a|b" keeps its second one. Without a bar set_save_dir is no command, but with an empty
  // argument it still is. An unknown store mode is turned into pc_and_card here, so the receiver
  // gets one of the two known modes.
  const Case kCases[] = {
      {"quit", CommandKind::kQuit, ""},
      {"status", CommandKind::kStatus, ""},
      {"  status  \r", CommandKind::kStatus, ""},
      {"Status", CommandKind::kNone, ""},
      {"STATUS", CommandKind::kNone, ""},
      {"check_now", CommandKind::kCheckNow, ""},
      {"pause", CommandKind::kPause, ""},
      {"resume", CommandKind::kResume, ""},
      {"", CommandKind::kNone, ""},
      {"   ", CommandKind::kNone, ""},
      {"hello", CommandKind::kNone, ""},
      {"status now", CommandKind::kNone, ""},
      {"set_save_dir|/tmp/x", CommandKind::kSetSaveDir, "/tmp/x"},
      {"set_save_dir|  /tmp/with space  ", CommandKind::kSetSaveDir, "/tmp/with space"},
      {"set_save_dir|", CommandKind::kSetSaveDir, ""},
      {"set_save_dir|   ", CommandKind::kSetSaveDir, ""},
      {"set_save_dir|/a|b", CommandKind::kSetSaveDir, "/a|b"},
      {"set_save_dir", CommandKind::kNone, ""},
      {"set_store_mode|pc_only", CommandKind::kSetStoreMode, "pc_only"},
      {"set_store_mode| pc_only ", CommandKind::kSetStoreMode, "pc_only"},
      {"set_store_mode|PC_ONLY", CommandKind::kSetStoreMode, "pc_and_card"},
      {"set_store_mode|", CommandKind::kSetStoreMode, "pc_and_card"},
      {"set_store_mode|pc_and_card", CommandKind::kSetStoreMode, "pc_and_card"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    BridgeCommand cmd = ParseCommandLine(c.line);
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.arg, c.arg);
  }
}

TEST(ReportLine, StatusLineHasTheKeysInOrderWithDefaults) {
  std::string line = EncodeReportLine(BridgeStatusMsg{});
  // The raw literals join into one string without spaces or line breaks. Comparing text, not
  // parsed values, also fixes the key order and the default values.
  EXPECT_EQ(line,
            R"({"type":"status","sdk_ready":true,"adapter_loaded":true,"connected":false,)"
            R"("paused_for_remote":false,"camera_brand":"","camera_name":"","camera_model":"",)"
            R"("connection_type":"USB","usb_pid":0,"save_dir":"","store_mode":"pc_and_card",)"
            R"("store_dest_val":3,"store_dest_label":"PC + Scheda SD","downloaded_count":0,)"
            R"("last_file":"","downloading":false,"pending_count":0,"batch_done":0,)"
            R"("batch_total":0,"batch_skipped":0,"skipped_files":[],"current_file":"",)"
            R"("download_percent":0,"error":""})");
  auto j = base::ParseJson(line);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->size(), 25u);
}

TEST(ReportLine, DownloadedLine) {
  BridgeDownloadedMsg m;
  m.file = "DSC00001.JPG";
  m.downloaded_count = 7;
  EXPECT_EQ(EncodeReportLine(m),
            R"({"type":"downloaded","file":"DSC00001.JPG","downloaded_count":7})");
  auto back = DecodeDownloadedLine(EncodeReportLine(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file, "DSC00001.JPG");
  EXPECT_EQ(back->downloaded_count, 7);
}

TEST(ReportLine, BadBytesAndControlCharactersStayOneValidLine) {
  BridgeStatusMsg m;
  // The length counts the bytes: 4 for ILCE, 2 invalid ones, 2 for -7, 1 line feed and 3 for the
  // quoted x make 12.
  m.camera_name = std::string("ILCE\xff\xfe-7\n\"x\"", 12);
  m.camera_model = m.camera_name;
  m.error = "Errore scrittura cartella: <perm> & \x01";
  m.save_dir = "/tmp/caff\xc3\xa8";
  std::string line = EncodeReportLine(m);
  EXPECT_TRUE(base::IsValidUtf8(line));
  // A raw line feed would split the report in two for a reader that works by lines, so it must be
  // escaped inside the string.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = DecodeStatusLine(line);
  ASSERT_TRUE(back);
  // Each invalid byte becomes its own replacement character, EF BF BD, so two bad bytes give two
  // of them. Valid UTF-8, as in save_dir, passes unchanged.
  EXPECT_EQ(back->camera_name, "ILCE\xEF\xBF\xBD\xEF\xBF\xBD-7\n\"x\"");
  EXPECT_EQ(back->error, "Errore scrittura cartella: <perm> & \x01");
  EXPECT_EQ(back->save_dir, "/tmp/caff\xc3\xa8");
}

TEST(ReportLine, DecodeKeepsDefaultsForMissingOrMistypedMembers) {
  // A string for a bool and a number for a string leave the defaults in place, while a fractional
  // number is cut to 1234, not rounded. Text that is not an object, or not valid JSON, gives no
  // message at all.
  auto m = DecodeStatusLine(R"({"connected":"yes","usb_pid":1234.9,"store_mode":5})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->connected);
  EXPECT_EQ(m->usb_pid, 1234);
  EXPECT_EQ(m->store_mode, "pc_and_card");
  EXPECT_FALSE(DecodeStatusLine("[1,2]"));
  EXPECT_FALSE(DecodeStatusLine("{"));
}

TEST(ReportWriter, WritesWholeLinesToTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // The descriptor stays the test's own and is closed after the writer is gone. That close must
    // come before the read loop, which would otherwise wait for more data. Nothing reads while the
    // writer works, so both lines have to fit in the pipe.
    ReportWriter w(fds[1]);
    w.WriteJSON(BridgeStatusMsg{});
    BridgeDownloadedMsg d;
    d.file = "a.jpg";
    d.downloaded_count = 1;
    w.WriteJSON(d);
  }
  ::close(fds[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  auto lines = base::Split(all, '\n');
  // Two lines, each ended by a line feed, split into three pieces with an empty last one. A
  // missing final line feed would give two.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(DecodeStatusLine(lines[0]));
  EXPECT_EQ(DecodeDownloadedLine(lines[1])->file, "a.jpg");
}

TEST(LineSplitter, SplitsAcrossChunksAndDropsRunawayLinesWhole) {
  // The limit is 8 bytes per line. "status" and "quit" are put together from several chunks, the
  // blank line is kept as an empty string, and the 16-byte line is dropped without a trace.
  LineSplitter s(8);
  std::vector<std::string> out;
  s.Feed("sta", out);
  s.Feed("tus\nqu", out);
  s.Feed("it\n\n0123456789abcdef\nok", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "status");
  EXPECT_EQ(out[1], "quit");
  EXPECT_EQ(out[2], "");
  EXPECT_EQ(s.Finish(), std::optional<std::string>("ok"));
  // Finish hands over the unterminated rest once; a second call has nothing left.
  EXPECT_EQ(s.Finish(), std::nullopt);

  // A line over the limit is no command, even when its first part is one; the lines around it
  // stay whole, however the chunks fall.
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
    std::optional<std::string> last;
  };
  // Eight bytes still pass and nine do not. In the second case "quit" with four spaces fills the
  // limit exactly before the next chunk takes the line to 11 bytes. Dropping lasts until the next
  // line feed, so "resume" after the long line survives, while a long line cut off by the end of
  // input leaves nothing for Finish.
  const Case kCases[] = {
      {{"quit      x\nstatus\n"}, {"status"}, std::nullopt},
      {{"quit    ", "  x\n", "pause\n"}, {"pause"}, std::nullopt},
      {{"status\n", "set_save_dir|/a/b/c/d"}, {"status"}, std::nullopt},
      {{"12345678\n"}, {"12345678"}, std::nullopt},
      {{"123456789"}, {}, std::nullopt},
      {{"123456789\nresume"}, {}, std::optional<std::string>("resume")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.chunks.front());
    LineSplitter split(8);
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) split.Feed(chunk, lines);
    EXPECT_EQ(lines, c.want);
    EXPECT_EQ(split.Finish(), c.last);
    std::vector<BridgeCommand> commands;
    for (const auto& l : lines) commands.push_back(ParseCommandLine(l));
    // Trimming would turn the first 8 bytes of "quit      x" into a valid quit, so cutting a long
    // line short instead of dropping it would end the program.
    for (const auto& cmd : commands) EXPECT_NE(cmd.kind, CommandKind::kQuit);
  }
}

}  // namespace
}  // namespace bridge
