/*
 * Builds one spdlog logger over a rotating file and standard output and makes it the default, so
 * plain spdlog calls reach both.
 */
#include <iostream>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "platform/gtk/platform.hpp"

namespace app_lib::gtk {

void setup_logging() {
  std::vector<spdlog::sink_ptr> sinks;
  if (auto dir = app_folder(Folder::Log)) {
    try {
      std::filesystem::create_directories(*dir);
      auto file = *dir / (std::string(config::log_file_name) + ".log");
      // At about 1,000,000 bytes the file rotates, and up to 5 older ones are kept.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), 1'000'000, 5));
    } catch (const std::exception& e) {
      // The logger does not exist yet, hence standard error; logging then continues on standard
      // output alone.
      std::cerr << "log file unavailable: " << e.what() << "\n";
    }
  }
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>("app_lib", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  // Local time, the record's target, level and text.
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e][%n][%l] %v", spdlog::pattern_time_type::local);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

}  // namespace app_lib::gtk
