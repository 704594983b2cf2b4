#include "cli/options.h"

#include "base/printable.h"
#include "cli/when.h"
#include "job/job_file.h"
#include "records/record.h"
#include "serial/serial_devices.h"
#include "session/operator_name.h"

#include <CLI/CLI.hpp>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

namespace cli {

namespace {

using base::Quoted;
using Store = std::function<void(const QString &)>;

QString Text(const std::string &text) { return QString::fromStdString(text); }

QString Expects(const QString &what, const QString &got) {
  return QStringLiteral("expects ") + what + QStringLiteral(", got ") + Quoted(got);
}

// A check of every value of an option: empty when it passes, else why not.
CLI::Validator Check(std::function<QString(const QString &)> refusal) {
  return CLI::Validator([refusal](std::string &value) { return refusal(Text(value)).toStdString(); }, std::string());
}

bool Digits(const QString &text, qsizetype most) {
  return !text.isEmpty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Decimal digits, nothing else: a sign, a blank, an exponent or a base would
// let another number pass for the one meant.
CLI::Validator Whole(uint64_t least, uint64_t most, const char *what = "a whole number") {
  return Check([=](const QString &value) {
    bool ok = Digits(value, 20);
    const uint64_t n = ok ? value.toULongLong(&ok) : 0;
    return ok && n >= least && n <= most
               ? QString()
               : Expects(QStringLiteral("%1 %2..%3").arg(QLatin1String(what)).arg(least).arg(most), value);
  });
}

// 1 to 8 hex digits, "0x" before them or not.
std::optional<uint32_t> Hex(const QString &text) {
  const QString digits = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2) : text;
  static const QRegularExpression hex(QStringLiteral("\\A[0-9A-Fa-f]{1,8}\\z"));
  if (!hex.match(digits).hasMatch())
    return std::nullopt;
  return digits.toUInt(nullptr, 16);
}

CLI::Validator HexUpTo(uint32_t most, const QString &what) {
  return Check([=](const QString &value) {
    const std::optional<uint32_t> n = Hex(value);
    return n && *n <= most ? QString() : Expects(what, value);
  });
}

CLI::Validator OneOf(const QStringList &choices, Qt::CaseSensitivity cs, const QString &what = QString()) {
  return Check([=](const QString &value) {
    return choices.contains(value, cs) ? QString()
                                       : Expects(what.isEmpty() ? choices.join(QStringLiteral(" or ")) : what, value);
  });
}

// A value that is missing, or that is the next option's name.
const CLI::Validator kGiven = Check([](const QString &value) {
  if (value.isEmpty())
    return QStringLiteral("needs a value");
  return value.startsWith(QLatin1String("--")) ? QStringLiteral("needs a value, got the option ") + Quoted(value)
                                               : QString();
});

const CLI::Validator kName =
    Check([](const QString &value) { return job::IsJobName(value) ? QString() : Expects(job::JobNameForm(), value); });

const CLI::Validator kOperator = Check(session::OperatorRefusal);

const CLI::Validator kWhen = Check([](const QString &value) {
  return ParseWhen(value, false) ? QString()
                                 : QStringLiteral("expects a date like 2026-12-07 or a date and time like "
                                                  "2026-12-07T08:30:15, local unless it ends in Z or an offset like "
                                                  "+08:00; got ") +
                                       Quoted(value);
});

// The help of the commands: each command's usage and what it does, then its
// options as CLI11's formatter lays them out from their descriptions, in the
// order listed here (the order they are defined in decides which of two
// faults is named first).
using std::string;

struct Shown {
  const char *name;
  string text; // after the name: "PORT", "bin"; empty for a flag
  string description;
  string heading = {}; // a paragraph the option begins, e.g. the serial-number options of a job
};

// `text` broken into lines of a description's width (the 80 columns less the
// names' column), so that a list read from a table keeps the help's layout.
string Wrapped(const string &text) {
  constexpr size_t kWidth = 80 - 22;
  string out, line;
  std::istringstream words(text);
  for (string word; words >> word;) {
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

const string kPortText = "the box's serial port: a device path (/dev/ttyUSB0,\n"
                         "/dev/serial/by-id/...), a name under /dev (ttyUSB0), or\n"
                         "COM1..COM9 for /dev/ttyS0..ttyS8";
const string kLangText = "zh or en: the language of the box's messages in the lines\n"
                         "for people (default: from LC_ALL, LC_MESSAGES or LANG)";
const string kOperatorText = "who runs the units, as the records name them: a name or\n"
                             "badge of 1 to 128 characters (default: the login name)";
const std::vector<Shown> kFirmwareShown = {
    {"--format", "bin",
     "FILE is a raw binary image (else its form is told by its\ncontent: Intel HEX, Motorola S-record or ELF)"},
    {"--base", "ADDRESS", "where a raw binary begins, hex (default 0000)"},
};
const std::vector<Shown> kLoadShown = {
    {"--mode", "MODE", "online or offline (default offline)"},
    {"--power", "POWER", "5v or off: the target's supply (default 5v)"},
    {"--count", "N", "the count sent with the image, 1 to 6 digits\n(default 999999)"},
    {"--sectors", "LIST", "sectors 1..32 to program, like 1-8,17,32 (default all)"},
};
const std::vector<Shown> kEndShown = {{"--lang", "LANG", kLangText}, {"--help", "", "show this text"}};
// After the command's own options, with (or, for a run, without) --timeout.
std::vector<Shown> BoxesShown(bool timeout) {
  std::vector<Shown> shown;
  if (timeout)
    shown.push_back(
        {"--timeout", "SECONDS", "give up on a box that has not finished after SECONDS,\n1..86400 (default 120)"});
  const std::vector<Shown> rest = {
      {"--json", "", "JSON Lines events on standard output"},
      {"--records", "URL",
       "record every attempt there: sqlite:PATH (a relative PATH\n"
       "is taken from the working folder) or\n"
       "postgresql://user[:password]@host[:port]/db[?service=NAME]\n"
       "(default: the SQLite file in\n"
       "$XDG_DATA_HOME/kavrin-programmer/); leave the password\n"
       "out and libpq takes it from ~/.pgpass (PGPASSFILE) or the\n"
       "service file (PGSERVICEFILE)"},
      {"--no-records", "", "record nothing"},
      {"--fast-replies", "",
       "take each reply of the box as soon as it is whole, instead\nof after the 100 ms of silence that end it"},
  };
  shown.insert(shown.end(), rest.begin(), rest.end());
  shown.insert(shown.end(), kEndShown.begin(), kEndShown.end());
  return shown;
}

std::vector<Shown> Joined(std::initializer_list<std::vector<Shown>> parts) {
  std::vector<Shown> all;
  for (const std::vector<Shown> &part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

const char *const kIntroLoad = "Usage: kavrin-cli load --port PORT [--port PORT ...] --file FILE [options]\n"
                               "\n"
                               "Reads FILE (Intel HEX, Motorola S-record, ELF or a raw binary) into a 32 KiB\n"
                               "image (0000-7FFF) exactly as the window does and sends it to every box at\n"
                               "once, each on its own port.\n"
                               "\n";
const char *const kIntroVerify = "Usage: kavrin-cli verify --port PORT [--port PORT ...] [options]\n"
                                 "\n"
                                 "Has every box verify its chip against the image it holds.\n"
                                 "\n";
const char *const kIntroEraseProgramVerify =
    "Usage: kavrin-cli erase-program-verify --port PORT [--port PORT ...] [options]\n"
    "\n"
    "Has every box erase, program and verify its chip with the image it holds.\n"
    "\n";
const char *const kIntroSet = "Usage: kavrin-cli set --port PORT [--port PORT ...] --mode MODE --power POWER\n"
                              "                      --count N [options]\n"
                              "\n"
                              "Sets every box's mode, target supply and count.\n"
                              "\n";
const char *const kIntroReadOut = "Usage: kavrin-cli read-out --port PORT --chip NAME [--dataflash USE] --out FILE\n"
                                  "                           [options]\n"
                                  "\n"
                                  "Reads the chip in one box out into FILE: Intel HEX when FILE ends in .hex,\n"
                                  "else the bytes as they are.\n"
                                  "\n";
const char *const kIntroCheckFile = "Usage: kavrin-cli check-file [--format bin [--base ADDRESS]] FILE\n"
                                    "\n"
                                    "Reads FILE as a load would, without a box: prints the checksum as the\n"
                                    "window shows it, the address ranges that hold data, the bytes left out\n"
                                    "(beyond 0000-7FFF), the form found and an S-record file's header text; or\n"
                                    "why the file is refused (exit status 3).\n"
                                    "\n";
const char *const kIntroPorts = "Usage: kavrin-cli ports [--json]\n"
                                "\n"
                                "Lists the serial ports: by-id names first, then the devices without one,\n"
                                "with driver, USB ids, serial number, product and whether this user can open\n"
                                "the port now.\n"
                                "\n";
const char *const kIntroRecords = "Usage: kavrin-cli records [--since DATE] [--until DATE] [--result R] [--job NAME]\n"
                                  "                          [--serial VALUE] [--operator NAME]\n"
                                  "                          [--format table|csv|json] [--records URL]\n"
                                  "       kavrin-cli records --summary [--per day|hour|station|operator]\n"
                                  "                          [--since DATE] [--until DATE] [--job NAME]\n"
                                  "                          [--operator NAME] [--format table|csv|json]\n"
                                  "                          [--records URL]\n"
                                  "\n"
                                  "Prints the production records, newest first; or, with --summary, the figures of\n"
                                  "each job per local day: attempts, units passed and failed, the yield and the\n"
                                  "failed units by the result of their last attempt. A unit is one board: the\n"
                                  "records of a job that share a unit; an attempt interrupted or cancelled by the\n"
                                  "operator leaves its unit neither passed nor failed. Per day, hour, station and\n"
                                  "operator alike the units are counted from the store's unit rows: where a unit\n"
                                  "ended (one that never ended, where it started, as interrupted), its attempts\n"
                                  "with it; per operator, by who started it.\n"
                                  "\n";
const char *const kIntroRun = "Usage: kavrin-cli run --job FILE [--port PORT ...] [--lot NAME] [--units N] [options]\n"
                              "\n"
                              "Programs units (boards) of the production job in FILE (*.kavjob): opens the job\n"
                              "as the window does, refusing it (exit status 3) when a trusted key is installed\n"
                              "and no trusted key's signature releases it as it is (see 'kavrin-cli job show\n"
                              "--help'), or when its firmware is missing or changed, then on every box at once\n"
                              "sends the job's set and load (and verify, for a load-then-verify job). An\n"
                              "attempt that ends with no answer, a failure the box reports or the port lost\n"
                              "(once it is back) is tried again, up to the job's retries; a verify mismatch\n"
                              "never is. Every attempt is recorded with the job, the lot, the unit, the\n"
                              "attempt's number and the operator. A job with serial numbers writes each unit's\n"
                              "own into its image; the unit's lines name it and its result gives its image's\n"
                              "checksum. At the end come how many units ended ok and the lot's counters as the\n"
                              "records count them. A job whose units take a scanned barcode runs only in the\n"
                              "window's production view (exit status 2 here).\n"
                              "\n";
const char *const kIntroJobCreate =
    "Usage: kavrin-cli job create --out FILE.kavjob --name NAME --file FILE --lot-size N\n"
    "                             [options]\n"
    "\n"
    "Writes a production job: the firmware file (named relative to the job file's\n"
    "folder when it lies there or below, else absolute) with its SHA-256 and image\n"
    "checksum, and what a run of the job sends. A run refuses the job when the\n"
    "firmware file has changed. Prints the job, its checksum and how to sign it.\n"
    "\n";
const char *const kIntroJobShow = "Usage: kavrin-cli job show FILE\n"
                                  "\n"
                                  "Opens the job file FILE as a run would, its firmware file included, and prints\n"
                                  "it; or why it is refused (exit status 3).\n"
                                  "\n"
                                  "Released by signature: once a trusted key is installed (a minisign public key\n"
                                  "file, *.pub, in /etc/kavrin-programmer/trusted-keys/, or in trusted-keys/ beside\n"
                                  "the executables of a portable install), a job opens only when FILE.minisig is a\n"
                                  "signature of FILE by one of them and neither FILE nor the signature's trusted\n"
                                  "comment changed since; \"Released:\" names the trusted comment and the key.\n"
                                  "Refused: an unsigned job, a job changed after signing (any byte), a signature by\n"
                                  "another key, a malformed signature file, a changed trusted comment, a *.pub\n"
                                  "entry that is no readable key file, a trusted-keys folder or key file that\n"
                                  "others than its owner may write. With no trusted key installed no signature is\n"
                                  "asked for (\"Signature: none (no trusted key installed)\").\n"
                                  "  make a key pair     minisign -G -p engineer.pub -s engineer.key\n"
                                  "  sign a job          minisign -Sm motor.kavjob -s engineer.key \\\n"
                                  "                        -t \"released by Wang Li for lot 12\"\n"
                                  "  install the key     copy engineer.pub into the trusted-keys folder\n"
                                  "  retire a key        remove its file from that folder\n"
                                  "\n";

const string kLoadSerialText = "write each box's unit a serial number of its own at\n"
                               "ADDRESS, drawn from the records store's pool that\n"
                               "--serial-pool NAME names (needed then); each box loads\n"
                               "its own image, so --mode online or --count 1 is needed.\n"
                               "--serial-format, --serial-prefix, --serial-start,\n"
                               "--serial-step, --serial-list, --serial-overwrite,\n"
                               "--serial-block and --serial-keep-failed as for\n"
                               "'kavrin-cli job create' (see its --help)";

const std::vector<Shown> kRecordsShown = {
    {"--since", "DATE",
     "finished on or after DATE: a local day (2026-12-07) or\n"
     "time (2026-12-07T08:30:15), or one in UTC (...Z) or at an\n"
     "offset (...+08:00)"},
    {"--until", "DATE", "finished before the end of that day, or before that time"},
    {"--result", "R", Wrapped("only this result: " + records::kResults.join(QStringLiteral(", ")).toStdString())},
    {"--job", "NAME", "only the records of the job named NAME"},
    {"--serial", "VALUE",
     "only the records of the unit given the serial number VALUE\n(as the records show it, prefix included)"},
    {"--operator", "NAME", "only the records and units of the operator named NAME"},
    {"--summary", "", "the figures per job and day rather than each record"},
    {"--per", "WHAT",
     "with --summary: day (the default), hour (each job's units\n"
     "per local hour), station (each station's units per job)\n"
     "or operator (each operator's units per job)"},
    {"--format", "FORMAT", "table (default), csv or json (JSON Lines)"},
    {"--json", "", "the same as --format json"},
    {"--records", "URL",
     "the store to read, which must exist (default: the SQLite\nfile in $XDG_DATA_HOME/kavrin-programmer/)"},
};

const std::vector<Shown> kJobCreateShown = Joined({
    {{"--out", "FILE.kavjob", "the job file to write (a regular file is replaced whole)"},
     {"--name", "NAME", "the job's name, as the records and the station show it"},
     {"--file", "FILE", "the firmware file"}},
    kFirmwareShown,
    {{"--chip", "NAME", "the chip type, a name from MCUtype.txt (default none)"},
     {"--verify", "", "load, then verify (default: load)"}},
    kLoadShown,
    {{"--timeout", "SECONDS", "give up on a box after SECONDS, 1..86400 (default 120)"},
     {"--retries", "N", "attempts more for a unit whose attempt failed, 0..5\n(default 0)"},
     {"--lot-size", "N", "units in a lot, 1..1000000"},
     {"--port", "PORT", "a box's serial port (repeat for a gang, up to 16); a run\ngiven none takes these"},
     {"--pin", "",
      "protect the job with an engineer PIN: asked for twice on\n"
      "the terminal without echo, or the first line of standard\n"
      "input; kept only as a salted Argon2id hash"},
     {"--serial-at", "ADDRESS", "where the number is written, hex 0000..7FFF",
      "A serial number of its own in each unit (needs --mode online or --count 1: in\n"
      "offline mode the box burns one image into every chip)"},
     {"--serial-format", "F", "le32 or be32 (a 32-bit word), dec:N or hex:N (N ASCII\ndigits, zero-filled)"},
     {"--serial-prefix", "T", "ASCII text before the digits of dec:N and hex:N"},
     {"--serial-start", "N", "the first number (default 1)"},
     {"--serial-step", "N", "from one number to the next (default 1)"},
     {"--serial-pool", "NAME",
      "the records store's pool the numbers are drawn from, shared\nby every station of the store (default: the job's "
      "name)"},
     {"--serial-list", "FILE",
      "values from FILE instead, one a line, each used once: text,\n"
      "or hex: and pairs of hex digits for raw bytes; the job\n"
      "keeps the file's SHA-256, and a run refuses the job once\n"
      "the list has changed"},
     {"--serial-overwrite", "", "the field may cover bytes the firmware file fills"},
     {"--serial-block", "N",
      "numbers a station reserves at once, 1..1000 (default 10),\nso that it works on through a short outage of the "
      "store"},
     {"--serial-keep-failed", "",
      "a unit that finally fails hands its number to the next\nunit (default: the number is given up)"},
     {"--help", "", "show this text"}},
});

// CLI11's layout of an option (name and value in a column of 22, the
// description beside it, each further line of it indented as far), holding to
// the listed options and their order.
class HelpFormat : public CLI::Formatter {
public:
  HelpFormat() { column_width(22); }

  std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
    std::string out = app->get_description();
    for (const auto &[option, heading] : shown)
      out += (heading.empty() ? std::string() : "\n" + heading + ":\n") + make_option(option, false);
    return out;
  }
  std::string make_option_opts(const CLI::Option *option) const override {
    return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
  }
  // A name as wide as the column keeps its description on its line, two blanks after it.
  std::string make_option(const CLI::Option *option, bool positional) const override {
    const std::string name = "  " + make_option_name(option, positional) + make_option_opts(option);
    if (name.size() < get_column_width())
      return CLI::Formatter::make_option(option, positional);
    std::string out = name + "  ";
    for (const char c : make_option_desc(option))
      out += c == '\n' ? "\n" + std::string(get_column_width(), ' ') : std::string(1, c);
    return out + "\n";
  }

  std::vector<std::pair<const CLI::Option *, std::string>> shown;
};

// One command's line: its options, their rules, and the fields of the
// command's option set they fill.
class CommandLine {
public:
  explicit CommandLine(const QString &name) {
    app_.set_help_flag(); // Parse finds --help itself, wherever it is on the line
    app_.allow_extras();  // so that a word the command does not know is named before any other fault
    command_ = &app_;
    for (const QString &word : name.split(QLatin1Char(' ')))
      command_ = command_->add_subcommand(word.toStdString());
    words_ = name.split(QLatin1Char(' '));
    command_->formatter(format_);
  }

  // The command's help: `intro`, then the options `shown` in that order.
  void Help(const char *intro, const std::vector<Shown> &shown) {
    command_->description(intro);
    Flag("--help", helpGiven_); // Parse has found it by then; here it is listed, and refused a value
    for (const Shown &s : shown) {
      CLI::Option *option = command_->get_option(s.name);
      option->option_text(s.text)->description(s.description);
      format_->shown.emplace_back(option, s.heading);
    }
  }

  // A second value is refused by the option itself, once every value passed
  // its checks, so that the error names the option.
  CLI::Option *Add(const char *name, Store store) {
    auto self = std::make_shared<CLI::Option *>();
    *self = command_->add_option_function<std::string>(name, [self, store](const std::string &v) {
      if ((*self)->count() > 1)
        throw CLI::ValidationError((*self)->get_name(), "given twice");
      store(Text(v));
    });
    return (*self)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  CLI::Option *Value(const char *name, Store store) { return Add(name, std::move(store))->check(kGiven); }
  CLI::Option *Value(const char *name, QString &to) {
    return Value(name, [&to](const QString &v) { to = v; });
  }
  template <typename T>
  CLI::Option *Number(const char *name, T &to, uint64_t least, uint64_t most, const char *what = "a whole number") {
    return Value(name, [&to](const QString &v) { to = T(v.toULongLong()); })->check(Whole(least, most, what));
  }
  // CLI11 stores "true" for a flag given bare, and whatever follows "=" otherwise.
  CLI::Option *Flag(const char *name, bool &to) {
    return command_->add_flag(name, to)->check(Check(
        [](const QString &v) { return v == QLatin1String("true") ? QString() : QStringLiteral("takes no value"); }));
  }
  // Required, which Parse checks: it may also come after "--".
  CLI::Option *Positional(const char *name, QString &to) {
    positionalTo_ = &to;
    return positional_ = Add(name, [&to](const QString &v) { to = v; });
  }

  CLI::Option *Ports(QStringList &to, bool one = false) {
    const auto add = [&to, one](const std::vector<std::string> &ports) {
      if (one && ports.size() > 1)
        throw CLI::ValidationError("--port", "given twice");
      for (const std::string &given : ports) {
        const QString port = Text(given);
        for (const QString &earlier : to)
          if (serial::PortIdentity(earlier) == serial::PortIdentity(port))
            throw CLI::ValidationError("--port",
                                       (Quoted(port) + QStringLiteral(" is given twice, as ") + Quoted(earlier) +
                                        QStringLiteral(" before (two boxes cannot share a port)"))
                                           .toStdString());
        to << port;
      }
    };
    // One value each: a word after it is an argument, not another port.
    return command_->add_option_function<std::vector<std::string>>("--port", add)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(kGiven);
  }
  void Timeout(int &to) { Number("--timeout", to, 1, kMaxTimeoutSeconds, "whole seconds"); }
  CLI::Option *Boxes(BoxOptions &o, bool timeout, bool onePort = false) {
    CLI::Option *ports = Ports(o.ports, onePort);
    if (timeout)
      Timeout(o.timeoutSeconds);
    Flag("--json", o.json);
    Flag("--fast-replies", o.fastReplies);
    noRecords_ = Flag("--no-records", o.noRecords)->excludes(Value("--records", o.recordsUrl));
    return ports;
  }
  void Language() {
    Value("--lang", [this](const QString &v) {
      language_ = base::ParseLanguage(v);
    })->check(Check([](const QString &v) {
      return base::ParseLanguage(v) ? QString() : Expects(QStringLiteral("zh or en"), v);
    }));
  }
  void FirmwareFormat(FirmwareChoice &o) {
    firmware_ = &o;
    Value("--format", [&o](const QString &v) {
      o.rawBinary = v == QLatin1String("bin");
    })->check(OneOf({QStringLiteral("auto"), QStringLiteral("bin")}, Qt::CaseSensitive));
    base_ = Value("--base", [&o](const QString &v) {
              o.base = *Hex(v);
            })->check(HexUpTo(0xFFFFFFFFu, QStringLiteral("a hex address like 0000 or 0x1000")));
  }
  // One of the values by its name (lower-case; given in any letter case).
  template <typename T>
  CLI::Option *Choice(const char *name, const QList<std::pair<QString, T>> &values, T &to, bool &given) {
    QStringList choices;
    for (const auto &value : values)
      choices << value.first;
    return Value(name,
                 [&to, &given, values, choices](const QString &v) {
                   to = values[choices.indexOf(v.toLower())].second;
                   given = true;
                 })
        ->check(OneOf(choices, Qt::CaseInsensitive));
  }
  CLI::Option *Mode(base::BoxMode &mode, bool &given) {
    using base::BoxMode;
    return Choice<BoxMode>(
        "--mode",
        {{base::ModeName(BoxMode::Online), BoxMode::Online}, {base::ModeName(BoxMode::Offline), BoxMode::Offline}},
        mode, given);
  }
  CLI::Option *Power(base::BoxSupply &supply, bool &given) {
    using base::BoxSupply;
    return Choice<BoxSupply>("--power",
                             {{base::SupplyName(BoxSupply::FiveVolts), BoxSupply::FiveVolts},
                              {base::SupplyName(BoxSupply::NoOutput), BoxSupply::NoOutput}},
                             supply, given);
  }
  // What a load sends: load's options and job create's.
  void Load(LoadSettings &o, bool load) {
    settings_ = &o;
    load_ = load;
    Value("--file", o.firmware.file)->required();
    FirmwareFormat(o.firmware);
    Mode(o.mode, o.modeGiven);
    Power(o.supply, o.powerGiven);
    Value("--count", o.count)->check(Check([](const QString &v) {
      return Digits(v, 6) ? QString() : Expects(QStringLiteral("1 to 6 digits"), v);
    }));
    Value("--sectors", [&o](const QString &v) {
      o.sectorMask = *ParseSectorList(v).mask;
    })->check(Check([](const QString &v) { return ParseSectorList(v).error; }));
    numbering::SerialPlan &plan = o.serialPlan;
    serialAt_ = Value("--serial-at", [&plan](const QString &v) {
                  plan.address = *Hex(v);
                })->check(HexUpTo(0x7FFF, QStringLiteral("a hex address 0000..7FFF")));
    serialFormat_ = Value("--serial-format", [&plan](const QString &v) {
                      numbering::ParseFormat(v, &plan.format, &plan.digits);
                    })->check(Check([](const QString &v) {
      numbering::SerialPlan scratch;
      return numbering::ParseFormat(v, &scratch.format, &scratch.digits) ? QString() : Expects(numbering::FormatForm(), v);
    }));
    CLI::Option *counting[] = {serialFormat_, Value("--serial-prefix", plan.prefix),
                               Number("--serial-start", plan.start, 0, numbering::kMostValue),
                               Number("--serial-step", plan.step, 1, numbering::kMostValue)};
    serialList_ = Value("--serial-list", plan.listFile);
    CLI::Option *pool = Value("--serial-pool", plan.pool)->check(kName);
    bool &keepFailed = keepFailed_;
    CLI::Option *others[] = {serialList_, pool, Flag("--serial-overwrite", plan.overwrite),
                             Number("--serial-block", plan.blockSize, 1, numbering::kMostBlock),
                             Flag("--serial-keep-failed", keepFailed)};
    for (CLI::Option *option : counting)
      option->needs(serialAt_)->excludes(serialList_);
    for (CLI::Option *option : others)
      option->needs(serialAt_);
    if (load) // a load names no job whose name the pool could take, and its numbers come from the store
      serialAt_->needs(pool)->excludes(noRecords_);
  }

  // Parses into `o` (which the options were given), then checks what joins several options.
  template <typename T> ParseResult Parse(const QStringList &args, T &o) {
    ParseResult result;
    const auto end = std::find(args.begin(), args.end(), QLatin1String("--"));
    result.help = std::find_if(args.begin(), end, [](const QString &a) { return a == "--help" || a == "-h"; }) != end;
    if (result.help) {
      result.helpText = Text(command_->help());
      return result;
    }
    result.error = Refusal(args, end);
    if (!result.error.isEmpty())
      return result;
    result.options = std::move(o);
    result.language = language_;
    return result;
  }

private:
  QString Refusal(const QStringList &args, QStringList::const_iterator end) {
    // CLI11 would read the words after "--" as options again when the command
    // has no positional argument left to fill, so it never sees them.
    const QStringList after(end == args.end() ? end : end + 1, args.end());
    std::vector<std::string> reversed; // as CLI11 takes them: the command's words, then its arguments
    const QStringList line = words_ + QStringList(args.begin(), end);
    for (auto it = line.rbegin(); it != line.rend(); ++it)
      reversed.push_back(it->toStdString());
    QString error;
    try {
      app_.parse(reversed);
    } catch (const CLI::ParseError &e) {
      error = Text(e.what());
    }
    if (const std::vector<std::string> extra = app_.remaining(true); !extra.empty()) {
      const QString word = Text(extra.front());
      error = word.startsWith(QLatin1Char('-')) ? word + QStringLiteral(" is not an option of ") + words_.join(' ')
                                                : QStringLiteral("unexpected argument ") + Quoted(word);
    }
    if (!error.isEmpty())
      return error;
    bool positionalGiven = positional_ && positional_->count() > 0;
    for (const QString &word : after) {
      if (!positional_ || positionalGiven)
        return QStringLiteral("unexpected argument ") + Quoted(word);
      *positionalTo_ = word;
      positionalGiven = true;
    }
    if (positional_ && !positionalGiven)
      return Text(positional_->get_name()) + QStringLiteral(" is required");
    if (base_ && *base_ && !firmware_->rawBinary)
      return QStringLiteral("--base: only with --format bin");
    if (!settings_)
      return {};
    LoadSettings &o = *settings_;
    o.serialPlan.giveUpOnFail = !keepFailed_;
    if (*serialAt_) {
      if (!*serialFormat_ && !*serialList_)
        return QStringLiteral("--serial-format: needed with --serial-at unless --serial-list gives the values");
      if (const QString why = numbering::PlanRefusal(o.serialPlan); !why.isEmpty())
        return QStringLiteral("--serial-at: ") + why;
      o.serialGiven = true;
      // A load that leaves the mode as it is may find the box offline.
      const bool offline = !(o.modeGiven && o.mode == base::BoxMode::Online);
      if (const QString why = numbering::OfflineRefusal(offline, o.count.toUInt()); load_ && !why.isEmpty())
        return QStringLiteral("--serial-at: ") + why + QStringLiteral("; give --mode online or --count 1");
    }
    return {};
  }

  CLI::App app_;
  CLI::App *command_ = nullptr;
  std::shared_ptr<HelpFormat> format_ = std::make_shared<HelpFormat>();
  QStringList words_;
  CLI::Option *base_ = nullptr, *noRecords_ = nullptr, *positional_ = nullptr;
  CLI::Option *serialAt_ = nullptr, *serialFormat_ = nullptr, *serialList_ = nullptr;
  QString *positionalTo_ = nullptr;
  FirmwareChoice *firmware_ = nullptr;
  LoadSettings *settings_ = nullptr;
  bool load_ = false;
  bool keepFailed_ = false;
  bool helpGiven_ = false;
  std::optional<base::Language> language_;
};

} // namespace

QString CommandName(Command command) {
  static const char *const names[] = {
      "load", "verify", "erase-program-verify", "set", "read-out", "check-file", "ports", "records", "run"};
  return QLatin1String(names[int(command)]);
}

QString JobCommandName(JobCommand command) {
  return command == JobCommand::Create ? QStringLiteral("job create") : QStringLiteral("job show");
}

ParseResult ParseOptions(Command command, const QStringList &args) {
  CommandLine line(CommandName(command));
  line.Language();
  switch (command) {
  case Command::Load: {
    LoadOptions o;
    line.Boxes(o, true)->required();
    line.Load(o.load, true);
    line.Value("--operator", o.operatorName)->check(kOperator);
    line.Help(kIntroLoad, Joined({{{"--port", "PORT", kPortText + "\n(repeat for a gang of boxes)"},
                                   {"--file", "FILE", "the firmware file"}},
                                  kFirmwareShown,
                                  kLoadShown,
                                  {{"--serial-at", "ADDRESS", kLoadSerialText}, {"--operator", "NAME", kOperatorText}},
                                  BoxesShown(true)}));
    return line.Parse(args, o);
  }
  case Command::Verify:
  case Command::EraseProgramVerify: {
    BoxOptions o;
    line.Boxes(o, true)->required();
    line.Help(command == Command::Verify ? kIntroVerify : kIntroEraseProgramVerify,
              Joined({{{"--port", "PORT", kPortText}}, BoxesShown(true)}));
    return line.Parse(args, o);
  }
  case Command::Set: {
    SetOptions o;
    bool given = false;
    line.Boxes(o, true)->required();
    line.Mode(o.mode, given)->required();
    line.Power(o.supply, given)->required();
    line.Value("--count", [&o](const QString &v) { o.count = v.toInt(); })
        ->check(Whole(0, 9999, "a number"))
        ->required();
    line.Help(kIntroSet, Joined({{{"--port", "PORT", kPortText},
                                  {"--mode", "MODE", "online or offline"},
                                  {"--power", "POWER", "5v or off"},
                                  {"--count", "N", "0..9999"}},
                                 BoxesShown(true)}));
    return line.Parse(args, o);
  }
  case Command::ReadOut: {
    ReadOutOptions o;
    line.Boxes(o, true, true)->required();
    line.Value("--chip", o.chip)->required();
    line.Choice<chip::DataflashUse>(
        "--dataflash",
        {{QStringLiteral("code"), chip::DataflashUse::Code}, {QStringLiteral("eeprom"), chip::DataflashUse::Eeprom}},
        o.dataflash, o.dataflashGiven);
    line.Value("--out", o.out)->required();
    line.Help(kIntroReadOut, Joined({{{"--port", "PORT", kPortText},
                                      {"--chip", "NAME", "the chip type, a name from MCUtype.txt (e.g. PAC5223)"},
                                      {"--dataflash", "USE",
                                       "code or eeprom: what the chip's dataflash serves as\n"
                                       "(default code; only for chips that have the choice)"},
                                      {"--out", "FILE", "the file to write"}},
                                     BoxesShown(true)}));
    return line.Parse(args, o);
  }
  case Command::CheckFile: {
    CheckFileOptions o;
    line.FirmwareFormat(o.firmware);
    line.Positional("FILE", o.firmware.file);
    line.Help(kIntroCheckFile, Joined({kFirmwareShown, kEndShown}));
    return line.Parse(args, o);
  }
  case Command::Ports: {
    PortsOptions o;
    line.Flag("--json", o.json);
    line.Help(kIntroPorts, Joined({{{"--json", "", "one JSON object per port on standard output"}}, kEndShown}));
    return line.Parse(args, o);
  }
  case Command::Records: {
    RecordsOptions o;
    bool json = false;
    line.Value("--records", o.recordsUrl);
    line.Value("--since", [&o](const QString &v) { o.since = ParseWhen(v, false); })->check(kWhen);
    line.Value("--until", [&o](const QString &v) { o.until = ParseWhen(v, true); })->check(kWhen);
    CLI::Option *summary = line.Flag("--summary", o.summary);
    line.Value("--per", o.per)->needs(summary)->check(
        OneOf({"day", "hour", "station", "operator"}, Qt::CaseSensitive, "day, hour, station or operator"));
    line.Value("--result", o.result)
        ->check(OneOf(records::kResults, Qt::CaseSensitive,
                      QStringLiteral("one of ") + records::kResults.join(QStringLiteral(", "))))
        ->excludes(summary);
    CLI::Option *format = line.Value("--format", o.format)
                              ->check(OneOf({"table", "csv", "json"}, Qt::CaseSensitive, "table, csv or json"));
    line.Flag("--json", json)->excludes(format);
    line.Value("--job", o.job);
    line.Value("--serial", o.serial);
    line.Value("--operator", o.operatorName);
    line.Help(kIntroRecords, Joined({kRecordsShown, kEndShown}));
    ParseResult parsed = line.Parse(args, o);
    if (json && parsed.Ok()) // the same as --format json
      std::get<RecordsOptions>(parsed.options).format = QStringLiteral("json");
    return parsed;
  }
  case Command::Run: {
    RunOptions o;
    // The job says what a load sends and how long to wait; only where and how much is the operator's.
    line.Boxes(o, false);
    line.Value("--job", o.jobFile)->required();
    line.Value("--lot", o.lot)->check(kName);
    line.Number("--units", o.units, 1, job::kMostLotSize);
    line.Value("--operator", o.operatorName)->check(kOperator);
    line.Help(kIntroRun,
              Joined({{{"--job", "FILE", "the job file"},
                       {"--port", "PORT", kPortText + "\n(repeat for a gang of boxes; default: the job's ports)"},
                       {"--lot", "NAME",
                        "the lot the units count in (default: the job's name and\n"
                        "today's date, e.g. \"motor board 2026-12-08\")"},
                       {"--units", "N",
                        "program N units in all, each box taking the next as soon\n"
                        "as its last one ended (default: one unit per box); a box\n"
                        "whose port does not open takes no more"},
                       {"--operator", "NAME", kOperatorText}},
                      BoxesShown(false)}));
    return line.Parse(args, o);
  }
  }
  return {};
}

ParseResult ParseJobOptions(JobCommand command, const QStringList &args) {
  CommandLine line(JobCommandName(command));
  if (command == JobCommand::Show) {
    JobShowOptions o;
    line.Positional("FILE", o.file);
    line.Help(kIntroJobShow, {kEndShown.back()});
    return line.Parse(args, o);
  }
  JobCreateOptions o;
  line.Ports(o.ports);
  line.Load(o.load, false);
  line.Timeout(o.timeoutSeconds);
  line.Value("--chip", o.chip);
  line.Value("--out", o.out)->required();
  line.Value("--name", o.name)->check(kName)->required();
  line.Flag("--verify", o.verify);
  line.Number("--retries", o.retries, 0, job::kMostRetries);
  line.Number("--lot-size", o.lotSize, 1, job::kMostLotSize)->required();
  line.Flag("--pin", o.pin);
  line.Help(kIntroJobCreate, kJobCreateShown);
  return line.Parse(args, o);
}

} // namespace cli
