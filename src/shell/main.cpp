// Makes the platform for this session (the desktop, or the terminal where no display server
// answers), wires it to the one launcher and runs the event loop.
#include <memory>

#include "platform/make_platform.h"
#include "shell/launcher.h"

namespace {

// The application and the launcher live until the process ends; the application's delegate
// reference does not own the launcher, this does.
std::unique_ptr<lumivane::Platform> app;
std::shared_ptr<lumivane::Launcher> launcher;

}  // namespace

int main(int argc, char** argv) {
  app = lumivane::makePlatform(argc, argv);
  launcher = std::make_shared<lumivane::Launcher>(*app);
  app->setDelegate(launcher.get());
  app->setActivationPolicy(lumivane::ActivationPolicy::Accessory);
  return app->run();
}
