// The model as a person's session runs it while edits stream in, for the crash-safety test that kills it with
// SIGKILL. Model time is a manual clock that this loop moves by 100 ms a turn, so a loaded machine slows the
// session down but never makes it skip autosaves.
//
// Usage: keyloom_autosave_child DATA_FOLDER. Writes one line per event to standard output, unbuffered:
//   T <ms>  model time is now <ms>        S <n>   the document now holds n steps (step i has x = i)
//   W <ms>  an autosave began             E <ms>  it ended

#include "app/model/AppModel.h"
#include "tests/support/app/AppFakes.h"
#include "tests/support/app/AppModelTestAccess.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

void say(char what, std::int64_t value)
{
    const std::string line = std::string(1, what) + " " + std::to_string(value) + "\n";
    // One write per line: a kill leaves whole lines only.
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::_Exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    using namespace std::chrono_literals;
    using Keyloom::AppModelTestAccess;
    QCoreApplication application(argc, argv);
    Keyloom::Test::AppFakes fakes;
    Keyloom::AppModel model({.dataDirectory = std::filesystem::path(argv[1]), .startServices = false},
                            fakes.services());
    const auto origin = fakes.clock->uptime();
    const auto started = std::chrono::steady_clock::now();
    bool writing = false;
    for (int i = 0; std::chrono::steady_clock::now() - started < 30s; ++i) {
        fakes.clock->advance(100ms);
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(fakes.clock->uptime() - origin);
        say('T', now.count());
        Keyloom::MacroStep step;
        step.x = i;
        model.saveEdit(step);
        say('S', static_cast<std::int64_t>(model.document().steps.size()));
        model.tick();
        if (!writing && AppModelTestAccess::recoveryWriting(model)) {
            writing = true;
            say('W', now.count());
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        if (writing && !AppModelTestAccess::recoveryWriting(model)) {
            writing = false;
            say('E', now.count());
        }
        std::this_thread::sleep_for(1ms);
    }
    return 1;
}
