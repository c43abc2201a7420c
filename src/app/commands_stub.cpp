// Stand-in for the command table and the epub scheme until they land: the program links and the
// shell can be exercised end to end. Only `initial_deep_link` is known; the scheme answers 404.
#include "app/app.hpp"
#include "app/deeplink.hpp"

namespace app_lib {

bool handle_command(AppState&, Platform&, const std::string& name, const json&, Responder respond) {
  if (name == "initial_deep_link") {
    respond(Answer{initial_deep_link()});
    return true;
  }
  return false;
}

SchemeResponse epub_scheme_handler(AppState&, const SchemeRequest&) {
  SchemeResponse r;
  r.status = 404;
  r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "text/plain; charset=utf-8"}};
  std::string text = "no book is open";
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace app_lib
