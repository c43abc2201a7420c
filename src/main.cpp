// The executable: everything happens in the application's run function.
#include "platform/gtk/run.hpp"

int main(int argc, char** argv) { app_lib::run(argc, argv); }
