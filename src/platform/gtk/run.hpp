// Entry of the desktop program: builds the application and runs its event loop; ends the process.
#pragma once

namespace app_lib {

// Does not return: the process exits with the application's exit code.
[[noreturn]] void run(int argc, char** argv);

}  // namespace app_lib
