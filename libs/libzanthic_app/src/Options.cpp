#include "zanthic/app/Options.h"

#include "zanthic/app/Version.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace zanthic {
namespace app {
namespace {

// A usage error already in the programs' words; parse() prints it as it is.
class UsageError : public CLI::ParseError {
  public:
    explicit UsageError(std::string why)
        : CLI::ParseError(std::move(why), CLI::ExitCodes::ValidationError) {}
};

// Thrown by --version, which like --help answers at once.
class CallForVersion : public CLI::ParseError {
  public:
    CallForVersion() : CLI::ParseError("version", CLI::ExitCodes::Success) {}
};

// What a bare flag stands for; any other value (--loop=yes) is refused.
const char* const kFlagGiven = "given";

// Decimal only: CLI11's own conversion would read 010 as octal.
bool parseInt(const std::string& text, int* out) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool parseDouble(const std::string& text, double* out) {
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0) return false;
    *out = value;
    return true;
}

// A number of one unit into a whole number of a smaller one, `per` of them to
// the unit: rounded, a positive value to at least 1, held within [low, high].
bool parseScaled(const std::string& text, double per, double low, double high, double* out) {
    double value = 0;
    if (!parseDouble(text, &value) || !std::isfinite(value)) return false;
    double scaled = std::round(std::min(high, std::max(low, value * per)));
    if (value > 0 && scaled < 1) scaled = 1;
    *out = scaled;
    return true;
}

// "a or b", "a, b or c".
std::string wordList(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

std::string numberText(double value) {
    std::ostringstream shown;
    shown << value;
    return shown.str();
}

bool parseSize(const std::string& text, int* width, int* height) {
    auto x = text.find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !parseInt(text.substr(0, x), &w) ||
        !parseInt(text.substr(x + 1), &h) || w < 0 || h < 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

// CLI11's help with the usage line first, as the programs have always
// printed it, and the positional arguments described in words.
class HelpLayout : public CLI::Formatter {
  public:
    explicit HelpLayout(std::string positional) : positional_(std::move(positional)) {
        column_width(35);
    }
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return "usage: " + name + " [options]" + (positional_.empty() ? "" : " " + positional_) +
               "\n" + make_description(app) + make_groups(app, mode) + "\n" + make_footer(app);
    }
    // A switch is shown as --name, without the value that marks it as given.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        const std::string name = CLI::Formatter::make_option_name(option, positional);
        return name.substr(0, name.find('{'));
    }

  private:
    std::string positional_;
};

}  // namespace

Options::Options(std::string program, std::string summary)
    : program_(std::move(program)), app_(std::make_unique<CLI::App>(summary, program_)) {
    app_->formatter(std::make_shared<HelpLayout>(""));
    // Unknown options and the positional arguments are left for parse() to sort.
    app_->allow_extras();
    // --help answers where it stands: a bad value before it is reported, one after it is not.
    app_->set_help_flag();
    app_->add_flag("-h,--help", "show this help and exit")
        ->each([](const std::string&) { throw CLI::CallForHelp(); })
        ->trigger_on_parse()
        ->group("options");
    app_->add_flag("--version", "show the version and exit")
        ->each([](const std::string&) { throw CallForVersion(); })
        ->trigger_on_parse()
        ->group("options");
}

Options::~Options() = default;

void Options::addValue(const std::string& name, const std::string& valueName,
                       const std::string& help, const std::string& defaultText,
                       std::function<bool(const std::string&)> set) {
    const std::string flag = "--" + name;
    app_->add_option(flag,
                     [flag, set](const CLI::results_t& values) {
                         if (!set(values.back()))
                             throw UsageError("bad value '" + values.back() + "' for " + flag);
                         return true;
                     },
                     defaultText.empty() ? help : help + " (default " + defaultText + ")")
        ->type_name(valueName)
        ->trigger_on_parse()
        ->group("options");
}

void Options::addFlag(const std::string& name, const std::string& help, bool* target) {
    const std::string flag = "--" + name;
    app_->add_flag(flag + "{" + kFlagGiven + "}", help)
        ->each([flag, target](const std::string& value) {
            if (value != kFlagGiven) throw UsageError(flag + " takes no value");
            *target = true;
        })
        ->trigger_on_parse()
        ->group("options");
}

void Options::addString(const std::string& name, const std::string& valueName,
                        const std::string& help, std::string* target) {
    addValue(name, valueName, help, *target, [target](const std::string& v) {
        *target = v;
        return true;
    });
}

void Options::addInt(const std::string& name, const std::string& valueName, const std::string& help,
                     int* target) {
    addValue(name, valueName, help, std::to_string(*target),
             [target](const std::string& v) { return parseInt(v, target); });
}

void Options::addDouble(const std::string& name, const std::string& valueName,
                        const std::string& help, double* target) {
    addValue(name, valueName, help, numberText(*target),
             [target](const std::string& v) { return parseDouble(v, target); });
}

void Options::addChoiceOf(const std::string& name, const std::string& help,
                          const std::vector<std::string>& words, const std::string& current,
                          std::function<void(size_t)> set) {
    std::string valueName;
    for (const std::string& word : words) valueName += (valueName.empty() ? "" : "|") + word;
    const std::string flag = "--" + name;
    addValue(name, valueName, help, current, [flag, words, set](const std::string& v) {
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] == v) {
                set(i);
                return true;
            }
        throw UsageError(flag + " must be " + wordList(words) + ", not '" + v + "'");
    });
}

void Options::addOnOff(const std::string& name, const std::string& help, bool* target) {
    addChoice<bool>(name, help, {{"on", true}, {"off", false}}, target);
}

void Options::addSecondsAsMs(const std::string& name, const std::string& help,
                             int32_t* targetMs) {
    addValue(name, "S", help, numberText(*targetMs / 1000.0),
             [targetMs](const std::string& v) {
                 double ms = 0;
                 if (!parseScaled(v, 1000, INT32_MIN, INT32_MAX, &ms)) return false;
                 *targetMs = static_cast<int32_t>(ms);
                 return true;
             });
}

void Options::addMiBAsBytes(const std::string& name, const std::string& help,
                            int64_t* targetBytes) {
    // Held well inside int64_t, whose limits a double cannot hold exactly.
    const double limit = 0x1p62;
    addValue(name, "MiB", help, numberText(*targetBytes / double(1 << 20)),
             [targetBytes, limit](const std::string& v) {
                 double bytes = 0;
                 if (!parseScaled(v, 1 << 20, -limit, limit, &bytes)) return false;
                 *targetBytes = static_cast<int64_t>(bytes);
                 return true;
             });
}

void Options::addSize(const std::string& name, const std::string& help, int* width, int* height,
                      bool* given) {
    addValue(name, "WxH", help, std::to_string(*width) + "x" + std::to_string(*height),
             [width, height, given](const std::string& v) {
                 if (given) *given = true;
                 return parseSize(v, width, height);
             });
}

void Options::addEpilogue(const std::string& text) {
    epilogue_ += (epilogue_.empty() ? "" : "\n\n") + text;
    app_->footer(epilogue_);
}

void Options::setPositional(const std::string& usage, size_t minCount, size_t maxCount) {
    positionalUsage_ = usage;
    app_->formatter(std::make_shared<HelpLayout>(usage));
    minPositional_ = minCount;
    maxPositional_ = maxCount;
}

void Options::printHelp(std::ostream& out) const {
    out << app_->help() << std::flush;
}

int Options::usageError(const std::string& why) const {
    std::cerr << program_ << ": " << why << "\n"
              << "Try '" << program_ << " --help'." << std::endl;
    return 2;
}

ExitStatus Options::parse(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    std::string problem;
    try {
        app_->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        help = true;
    } catch (const CallForVersion&) {
        version = true;
    } catch (const UsageError& e) {
        problem = e.what();
    } catch (const CLI::ArgumentMismatch& e) {
        // A flag takes the next argument whatever it is, so only the last one
        // can miss its value.
        const std::string last = argv[argc - 1];
        const CLI::Option* option = app_->get_option_no_throw(last.substr(0, last.find('=')));
        problem = option ? option->get_name() + " needs a value " + option->get_type_name()
                         : e.what();
    } catch (const CLI::ParseError& e) {
        problem = e.what();
    }
    // What CLI11 left over up to where it stopped, in order: unknown options
    // (reported first, as they come before anything else that went wrong) and
    // the positional arguments, a lone "--" and single-dash words among them.
    for (const std::string& arg : app_->remaining()) {
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
            return usageError("unknown option " + arg.substr(0, arg.find('=')));
        positional_.push_back(arg);
    }
    if (help) {
        printHelp(std::cout);
        return 0;
    }
    if (version) {
        std::cout << program_ << " (zanthic) " << versionText() << std::endl;
        return 0;
    }
    if (!problem.empty()) return usageError(problem);
    if (positional_.size() < minPositional_ || positional_.size() > maxPositional_) {
        if (maxPositional_ == 0) return usageError("unexpected argument '" + positional_.front() + "'");
        return usageError("expected " + positionalUsage_);
    }
    return std::nullopt;
}

}  // namespace app
}  // namespace zanthic
