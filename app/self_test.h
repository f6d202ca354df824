#pragma once
// `korvane --self-test`: the whole program checked end to end without a window or a camera, in
// a temporary folder of its own that it removes afterwards.

namespace app {

// The line printed on success; tools that run the self-test look for it.
inline constexpr const char* kSelfTestPassed = "KORVANE SELF-TEST OK";

// 0 on success; 2 after writing "ASSERTION FAILED: <message>" to the error output.
int runSelfTest();

}  // namespace app
