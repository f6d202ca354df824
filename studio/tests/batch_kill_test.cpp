// A batch killed with SIGKILL in the middle of publishing a proof: every file under a final
// name is a whole proof, and the next run removes what the killed one left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "engine/jpeg_encode.h"
#include "engine/loader.h"
#include "engine/tests/image_fixtures.h"
#include "engine/tests/tool_runner.h"
#include "studio/batch.h"
#include "studio/wm_state.h"

namespace studio {
namespace {


bool IsTemp(const std::string& name) {
  return name.rfind(std::string(kProofTempPrefix), 0) == 0;
}

WatermarkJobConfig Job(const std::string& out) {
  WatermarkJobConfig job;
  job.TargetPx = 600;
  job.MaxKb = 60;
  job.OutputDir = out;
  return job;
}

// The child: one worker, stops for good when the third proof is written but not yet published
// and tells the parent so through the pipe.
[[noreturn]] void RunUntilThirdPublish(const std::string& data, const std::string& src,
                                       const std::string& out, int signalFd) {
  auto state = NewWatermarkAppState(data, "");
  state->AddPaths({src}, true, "", false);
  state->batchHooks.workers = 1;
  int seen = 0;
  state->batchHooks.beforePublish = [&](const std::string&, const std::string&) {
    if (++seen < 3) return;
    const char byte = 'k';
    (void)!::write(signalFd, &byte, 1);
    for (;;) ::pause();
  };
  (void)state->StartBatchExport(Job(out), false);
  state->WaitForBatch();
  ::_exit(3);  // never reached: the parent kills us first
}

TEST(BatchKill, KilledRunLeavesOnlyWholeProofsAndTheNextRunCleansUp) {
  const std::string src = engine::testing::MakeTempDir();
  const std::string out = engine::testing::MakeTempDir();
  const std::string data = engine::testing::MakeTempDir();
  for (int i = 1; i <= 6; ++i) {
    const auto jpeg = engine::encodeJpeg(engine::testing::MakePattern(900, 600), 85);
    ASSERT_TRUE(jpeg.ok());
    engine::testing::WriteFileBytes(src + "/p" + std::to_string(i) + ".jpg", *jpeg);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    RunUntilThirdPublish(data, src, out, fds[1]);
  }
  ::close(fds[1]);
  char byte = 0;
  const ssize_t got = ::read(fds[0], &byte, 1);
  ::close(fds[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the child never reached its third proof";
  ASSERT_TRUE(WIFSIGNALED(status));

  std::vector<std::string> names = engine::testing::ListFilesBelow(out);
  const auto temps = std::count_if(names.begin(), names.end(), IsTemp);
  EXPECT_EQ(temps, 1) << "the proof being published stays a temporary";
  std::vector<std::string> finals;
  std::copy_if(names.begin(), names.end(), std::back_inserter(finals),
               [](const std::string& n) { return !IsTemp(n); });
  EXPECT_EQ(finals, (std::vector<std::string>{"p1.jpg", "p2.jpg"}));
  for (const std::string& n : finals) {
    const auto proof = engine::LoadRGBImageAndMeta(out + "/" + n, 600, "");
    ASSERT_TRUE(proof.ok()) << n << ": " << proof.error();
    EXPECT_EQ(proof->image.width, 600) << n;
    if (engine::testing::HaveTool("identify")) {
      int code = -1;
      const auto size = engine::testing::RunTool({"identify", "-regard-warnings", "-format", "%wx%h",
                                                  out + "/" + n}, &code);
      EXPECT_EQ(code, 0) << n;
      EXPECT_EQ(size.value_or(""), "600x400") << n;
    }
  }

  // The next run removes the dead run's temporary, keeps its proofs and writes the rest.
  auto state = NewWatermarkAppState(data, "");
  state->AddPaths({src}, true, "", false);
  ASSERT_EQ(state->StartBatchExport(Job(out), false)["ok"], true);
  state->WaitForBatch();
  {
    std::shared_lock lock(state->mu);
    ASSERT_TRUE(state->summary.has_value());
    EXPECT_EQ(state->summary->Skipped, 2);
    EXPECT_EQ(state->summary->Succeeded, 4);
  }
  names = engine::testing::ListFilesBelow(out);
  EXPECT_EQ(names, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"}));
}

}  // namespace
}  // namespace studio
