#include "cli/commands.h"
#include "base/install_paths.h"
#include "base/printable.h"
#include "base/version.h"
#include "cli/chip_choice.h"
#include "cli/console.h"
#include "cli/event_sink.h"
#include "cli/hex_writer.h"
#include "cli/interrupt_watcher.h"
#include "cli/job_command.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/result_class.h"
#include "cli/run_sessions.h"
#include "cli/summary_text.h"
#include "image/firmware_file.h"
#include "job/job_file.h"
#include "records/query.h"
#include "records/yield.h"
#include "serial/serial_devices.h"
#include "session/operator_name.h"
#include "session/operator_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <array>

namespace cli {

namespace {

using base::Printable;

const QString kPortHelp =
    QStringLiteral("  --port PORT         the box's serial port: a device path (/dev/ttyUSB0,\n"
                   "                      /dev/serial/by-id/...), a name under /dev (ttyUSB0), or\n"
                   "                      COM1..COM9 for /dev/ttyS0..ttyS8\n");
const QString kFormatHelp =
    QStringLiteral("  --format bin        FILE is a raw binary image (else its form is told by its\n"
                   "                      content: Intel HEX, Motorola S-record or ELF)\n"
                   "  --base ADDRESS      where a raw binary begins, hex (default 0000)\n");
const QString kLangHelp =
    QStringLiteral("  --lang LANG         zh or en: the language of the box's messages in the lines\n"
                   "                      for people (default: from LC_ALL, LC_MESSAGES or LANG)\n");
const QString kHelpHelp = QStringLiteral("  --help              show this text\n");
const QString kOperatorHelp =
    QStringLiteral("  --operator NAME     who runs the units, as the records name them: a name or\n"
                   "                      badge of 1 to 128 characters (default: the login name)\n");
const QString kSessionHelp =
    QStringLiteral("  --timeout SECONDS   give up on a box that has not finished after SECONDS,\n"
                   "                      1..86400 (default 120)\n"
                   "  --json              JSON Lines events on standard output\n"
                   "  --records URL       record every attempt there: sqlite:PATH (a relative PATH\n"
                   "                      is taken from the working folder) or\n"
                   "                      postgresql://user[:password]@host[:port]/db[?service=NAME]\n"
                   "                      (default: the SQLite file in\n"
                   "                      $XDG_DATA_HOME/kavrin-programmer/); leave the password\n"
                   "                      out and libpq takes it from ~/.pgpass (PGPASSFILE) or the\n"
                   "                      service file (PGSERVICEFILE)\n"
                   "  --no-records        record nothing\n"
                   "  --fast-replies      take each reply of the box as soon as it is whole, instead\n"
                   "                      of after the 100 ms of silence that end it\n") +
    kLangHelp + kHelpHelp;

QString CommandUsage(Command command) {
  switch (command) {
  case Command::Load:
    return QStringLiteral("Usage: kavrin-cli load --port PORT [--port PORT ...] --file FILE [options]\n\n"
                          "Reads FILE (Intel HEX, Motorola S-record, ELF or a raw binary) into a 32 KiB\n"
                          "image (0000-7FFF) exactly as the window does and sends it to every box at\n"
                          "once, each on its own port.\n\n") +
           kPortHelp + QStringLiteral("                      (repeat for a gang of boxes)\n") +
           QStringLiteral("  --file FILE         the firmware file\n") + kFormatHelp +
           QStringLiteral("  --mode MODE         online or offline (default offline)\n"
                          "  --power POWER       5v or off: the target's supply (default 5v)\n"
                          "  --count N           the count sent with the image, 1 to 6 digits\n"
                          "                      (default 999999)\n"
                          "  --sectors LIST      sectors 1..32 to program, like 1-8,17,32 (default all)\n"
                          "  --serial-at ADDRESS write each box's unit a serial number of its own at\n"
                          "                      ADDRESS, drawn from the records store's pool that\n"
                          "                      --serial-pool NAME names (needed then); each box loads\n"
                          "                      its own image, so --mode online or --count 1 is needed.\n"
                          "                      --serial-format, --serial-prefix, --serial-start,\n"
                          "                      --serial-step, --serial-list, --serial-overwrite,\n"
                          "                      --serial-block and --serial-keep-failed as for\n"
                          "                      'kavrin-cli job create' (see its --help)\n") +
           kOperatorHelp + kSessionHelp;
  case Command::Verify:
    return QStringLiteral("Usage: kavrin-cli verify --port PORT [--port PORT ...] [options]\n\n"
                          "Has every box verify its chip against the image it holds.\n\n") +
           kPortHelp + kSessionHelp;
  case Command::EraseProgramVerify:
    return QStringLiteral("Usage: kavrin-cli erase-program-verify --port PORT [--port PORT ...] [options]\n\n"
                          "Has every box erase, program and verify its chip with the image it holds.\n\n") +
           kPortHelp + kSessionHelp;
  case Command::Set:
    return QStringLiteral("Usage: kavrin-cli set --port PORT [--port PORT ...] --mode MODE --power POWER\n"
                          "                      --count N [options]\n\n"
                          "Sets every box's mode, target supply and count.\n\n") +
           kPortHelp +
           QStringLiteral("  --mode MODE         online or offline\n"
                          "  --power POWER       5v or off\n"
                          "  --count N           0..9999\n") +
           kSessionHelp;
  case Command::ReadOut:
    return QStringLiteral("Usage: kavrin-cli read-out --port PORT --chip NAME [--dataflash USE] --out FILE\n"
                          "                           [options]\n\n"
                          "Reads the chip in one box out into FILE: Intel HEX when FILE ends in .hex,\n"
                          "else the bytes as they are.\n\n") +
           kPortHelp +
           QStringLiteral("  --chip NAME         the chip type, a name from MCUtype.txt (e.g. PAC5223)\n"
                          "  --dataflash USE     code or eeprom: what the chip's dataflash serves as\n"
                          "                      (default code; only for chips that have the choice)\n"
                          "  --out FILE          the file to write\n") +
           kSessionHelp;
  case Command::CheckFile:
    return QStringLiteral("Usage: kavrin-cli check-file [--format bin [--base ADDRESS]] FILE\n\n"
                          "Reads FILE as a load would, without a box: prints the checksum as the\n"
                          "window shows it, the address ranges that hold data, the bytes left out\n"
                          "(beyond 0000-7FFF), the form found and an S-record file's header text; or\n"
                          "why the file is refused (exit status 3).\n\n") +
           kFormatHelp + kLangHelp + kHelpHelp;
  case Command::Ports:
    return QStringLiteral("Usage: kavrin-cli ports [--json]\n\n"
                          "Lists the serial ports: by-id names first, then the devices without one,\n"
                          "with driver, USB ids, serial number, product and whether this user can open\n"
                          "the port now.\n\n"
                          "  --json              one JSON object per port on standard output\n") +
           kLangHelp + kHelpHelp;
  case Command::Run:
    return QStringLiteral("Usage: kavrin-cli run --job FILE [--port PORT ...] [--lot NAME] [--units N] [options]\n\n"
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
                          "window's production view (exit status 2 here).\n\n"
                          "  --job FILE          the job file\n") +
           kPortHelp +
           QStringLiteral("                      (repeat for a gang of boxes; default: the job's ports)\n"
                          "  --lot NAME          the lot the units count in (default: the job's name and\n"
                          "                      today's date, e.g. \"motor board 2026-12-08\")\n"
                          "  --units N           program N units in all, each box taking the next as soon\n"
                          "                      as its last one ended (default: one unit per box); a box\n"
                          "                      whose port does not open takes no more\n") +
           kOperatorHelp + kSessionHelp.mid(kSessionHelp.indexOf(QLatin1String("  --json")));
  case Command::Records:
    return QStringLiteral("Usage: kavrin-cli records [--since DATE] [--until DATE] [--result R] [--job NAME]\n"
                          "                          [--serial VALUE] [--operator NAME]\n"
                          "                          [--format table|csv|json] [--records URL]\n"
                          "       kavrin-cli records --summary [--per day|hour|station|operator]\n"
                          "                          [--since DATE] [--until DATE] [--job NAME]\n"
                          "                          [--operator NAME] [--format table|csv|json]\n"
                          "                          [--records URL]\n\n"
                          "Prints the production records, newest first; or, with --summary, the figures of\n"
                          "each job per local day: attempts, units passed and failed, the yield and the\n"
                          "failed units by the result of their last attempt. A unit is one board: the\n"
                          "records of a job that share a unit; an attempt interrupted or cancelled by the\n"
                          "operator leaves its unit neither passed nor failed. Per hour, per station and\n"
                          "per operator the units are counted from the store's unit rows: where a unit\n"
                          "ended (one that never ended, where it started, as interrupted), its attempts\n"
                          "with it; per operator, by who started it.\n\n"
                          "  --since DATE        finished on or after DATE: a local day (2026-12-07) or\n"
                          "                      time (2026-12-07T08:30:15), or one in UTC (...Z) or at an\n"
                          "                      offset (...+08:00)\n"
                          "  --until DATE        finished before the end of that day, or before that time\n"
                          "  --result R          only this result: ok, file-refused, port-unavailable,\n"
                          "                      box-failed, verify-mismatch, no-answer, port-lost,\n"
                          "                      read-protected, interrupted, cancelled\n"
                          "  --job NAME          only the records of the job named NAME\n"
                          "  --serial VALUE      only the records of the unit given the serial number VALUE\n"
                          "                      (as the records show it, prefix included)\n"
                          "  --operator NAME     only the records and units of the operator named NAME\n"
                          "  --summary           the figures per job and day rather than each record\n"
                          "  --per WHAT          with --summary: day (the default), hour (each job's units\n"
                          "                      per local hour), station (each station's units per job)\n"
                          "                      or operator (each operator's units per job)\n"
                          "  --format FORMAT     table (default), csv or json (JSON Lines)\n"
                          "  --json              the same as --format json\n"
                          "  --records URL       the store to read, which must exist (default: the SQLite\n"
                          "                      file in $XDG_DATA_HOME/kavrin-programmer/)\n") +
           kLangHelp + kHelpHelp;
  }
  return {};
}

std::optional<Options> Parse(Command command, const QStringList &args, int &status) {
  const std::optional<Options> options =
      OptionsOrStatus(ParseOptions(command, args), CommandName(command), CommandUsage(command), status);
  if (options)
    base::UseLanguage(options->language.value_or(base::SystemLanguage()));
  return options;
}

image::FirmwareFormat FirmwareFormatOf(const Options &options) {
  return options.rawBinary ? image::FirmwareFormat::RawBinary : image::FirmwareFormat::ByContent;
}

int RunCheckFile(const QStringList &args, const CliContext &) {
  int status = 0;
  const std::optional<Options> options = Parse(Command::CheckFile, args, status);
  if (!options)
    return status;
  const image::FirmwareFile firmware = image::ReadFirmware(options->file, FirmwareFormatOf(*options), options->base);
  if (!firmware.Accepted()) {
    Complain(QStringLiteral("kavrin-cli check-file: refused: ") + session::ShownText(firmware.refusal) +
             QLatin1Char('\n'));
    return ExitCode(ResultClass::FileRefused);
  }
  QString description;
  if (!firmware.description.isEmpty())
    description = QStringLiteral("Description: ") + firmware.description + QLatin1Char('\n');
  Print(firmware.checksumCaption + QLatin1Char('\n') + QStringLiteral("Data: ") + image::RangesText(firmware.ranges) +
        QLatin1Char('\n') + QStringLiteral("Left out: %1 bytes beyond 0000-7FFF\n").arg(firmware.leftOut) +
        QStringLiteral("Format: ") + image::FormatText(firmware.format, options->base) + QLatin1Char('\n') +
        description);
  if (!firmware.leftOutNotice.isEmpty())
    Complain(session::ShownText(firmware.leftOutNotice) + QLatin1Char('\n'));
  return 0;
}

QString PortJsonLine(const serial::SerialDeviceInfo &info) {
  JsonLine line;
  line.Add("name", info.name).Add("device", info.device).Add("driver", info.driver);
  if (info.UsbId().isEmpty())
    line.AddNull("usb");
  else
    line.Add("usb", info.UsbId());
  line.Add("serial", info.serial).Add("manufacturer", info.manufacturer).Add("product", info.product);
  line.Add("access", serial::PortAccessName(info.access)).Add("reason", info.reason);
  return QString::fromUtf8(line.Text());
}

QString PortTable(const std::vector<serial::SerialDeviceInfo> &ports) {
  std::vector<QStringList> rows = {{QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("DRIVER"),
                                    QStringLiteral("USB"), QStringLiteral("SERIAL"), QStringLiteral("PRODUCT"),
                                    QStringLiteral("ACCESS")}};
  for (const serial::SerialDeviceInfo &p : ports) {
    const QString product = QStringList{p.manufacturer, p.product}.join(QLatin1Char(' ')).trimmed();
    rows.push_back({p.name, p.name == p.device ? QStringLiteral("-") : p.device, p.driver, p.UsbId(), p.serial, product,
                    serial::PortAccessText(p)});
  }
  std::vector<qsizetype> widths(rows[0].size(), 0);
  for (const QStringList &row : rows)
    for (qsizetype c = 0; c < row.size(); ++c)
      widths[size_t(c)] = std::max(widths[size_t(c)], row[c].isEmpty() ? 1 : row[c].size());
  QString text;
  for (const QStringList &row : rows) {
    QString line;
    for (qsizetype c = 0; c < row.size(); ++c) {
      const QString cell = row[c].isEmpty() ? QStringLiteral("-") : row[c];
      line += c + 1 < row.size() ? cell.leftJustified(widths[size_t(c)] + 2) : cell;
    }
    text += line + QLatin1Char('\n');
  }
  return text;
}

int RunPorts(const QStringList &args, const CliContext &) {
  int status = 0;
  const std::optional<Options> options = Parse(Command::Ports, args, status);
  if (!options)
    return status;
  const std::vector<serial::SerialDeviceInfo> ports = serial::ListSerialPorts();
  if (ports.empty()) {
    Complain(QStringLiteral("kavrin-cli ports: no serial ports found\n"));
    return 0;
  }
  if (options->json) {
    for (const serial::SerialDeviceInfo &port : ports)
      WriteStdout(PortJsonLine(port).toUtf8());
  } else {
    Print(PortTable(ports));
  }
  return 0;
}

// A load whose file is refused: every box ends file-refused, no port is opened.
int RefuseFile(const SessionPlan &plan) {
  const std::unique_ptr<EventSink> sink = MakeEventSink(plan.options.json);
  for (const QString &port : plan.options.ports) {
    sink->Message(port, plan.firmware.refusal);
    sink->Result(port, ResultInfo{ResultClass::FileRefused, 0.0, std::nullopt, std::nullopt, {}});
  }
  sink->Finish();
  RecordRefusedFile(plan);
  return ExitCode(ResultClass::FileRefused);
}

QString RecordsTable(const std::vector<records::Record> &rows) {
  QString text = QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                     .arg(QStringLiteral("id").rightJustified(6), QStringLiteral("finished (UTC)").leftJustified(24),
                          QStringLiteral("station").leftJustified(20), QStringLiteral("operation").leftJustified(20),
                          QStringLiteral("result").leftJustified(16), QStringLiteral("file / message"));
  for (const records::Record &r : rows) {
    const QString message = session::ShownText(r.message);
    const QString what =
        r.filePath.isEmpty() ? message : QFileInfo(r.filePath).fileName() + QStringLiteral("  ") + message;
    text += QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                .arg(QString::number(r.id).rightJustified(6), records::TimeText(r.finishedAt).leftJustified(24),
                     Printable(r.station).leftJustified(20), Printable(r.operation).leftJustified(20),
                     Printable(r.result).leftJustified(16), Printable(what));
  }
  return text;
}

QString YieldText(const records::DaySummary &d) {
  const double yield = d.YieldPercent();
  return yield < 0 ? QString() : QString::number(yield, 'f', 1);
}

QString SummaryTable(const std::vector<records::DaySummary> &days) {
  std::vector<QStringList> rows = {{QStringLiteral("JOB"), QStringLiteral("DAY"), QStringLiteral("ATTEMPTS"),
                                    QStringLiteral("PASSED"), QStringLiteral("FAILED"), QStringLiteral("INTERRUPTED"),
                                    QStringLiteral("YIELD"), QStringLiteral("FAILURES")}};
  for (const records::DaySummary &d : days) {
    QStringList failures;
    for (const QString &result : records::FailureResults())
      if (const auto it = d.failures.find(result); it != d.failures.end())
        failures << QStringLiteral("%1 %2").arg(result).arg(it->second);
    const QString yield = YieldText(d);
    rows.push_back({Printable(d.job), d.day.toString(Qt::ISODate), QString::number(d.attempts),
                    QString::number(d.passed), QString::number(d.failed), QString::number(d.interrupted),
                    yield.isEmpty() ? QStringLiteral("-") : yield + QLatin1Char('%'),
                    failures.isEmpty() ? QStringLiteral("-") : failures.join(QStringLiteral(", "))});
  }
  std::vector<qsizetype> widths(rows[0].size(), 0);
  for (const QStringList &row : rows)
    for (qsizetype c = 0; c < row.size(); ++c)
      widths[size_t(c)] = std::max(widths[size_t(c)], row[c].size());
  QString text;
  for (const QStringList &row : rows) {
    QString line;
    for (qsizetype c = 0; c < row.size(); ++c) {
      const qsizetype width = widths[size_t(c)];
      // Counts line up on the right, texts on the left.
      line += c >= 2 && c <= 6 ? row[c].rightJustified(width) : row[c];
      if (c + 1 < row.size())
        line += QString(c >= 2 && c <= 6 ? 0 : width - row[c].size(), QLatin1Char(' ')) + QStringLiteral("  ");
    }
    text += line + QLatin1Char('\n');
  }
  return text;
}

QString SummaryCsv(const std::vector<records::DaySummary> &days) {
  QString text = QStringLiteral("job,day,attempts,passed,failed,interrupted,yield_percent,") +
                 records::FailureResults().join(QLatin1Char(',')) + QStringLiteral("\r\n");
  for (const records::DaySummary &d : days) {
    text += records::CsvText(d.job) + QLatin1Char(',') + d.day.toString(Qt::ISODate) +
            QStringLiteral(",%1,%2,%3,%4,").arg(d.attempts).arg(d.passed).arg(d.failed).arg(d.interrupted) +
            YieldText(d);
    for (const QString &result : records::FailureResults()) {
      const auto it = d.failures.find(result);
      text += QLatin1Char(',') + QString::number(it == d.failures.end() ? 0 : it->second);
    }
    text += QStringLiteral("\r\n");
  }
  return text;
}

QByteArray SummaryJsonLine(const records::DaySummary &d) {
  JsonLine line;
  line.Add("job", d.job).Add("day", d.day.toString(Qt::ISODate));
  line.Add("attempts", d.attempts).Add("passed", d.passed).Add("failed", d.failed).Add("interrupted", d.interrupted);
  if (d.YieldPercent() < 0)
    line.AddNull("yield_percent");
  else
    line.AddFixed("yield_percent", d.YieldPercent(), 1);
  for (const QString &result : records::FailureResults()) {
    const auto it = d.failures.find(result);
    line.Add(result.toLatin1().constData(), int64_t(it == d.failures.end() ? 0 : it->second));
  }
  return line.Text();
}

int RunRecords(const QStringList &args, const CliContext &) {
  int status = 0;
  const std::optional<Options> options = Parse(Command::Records, args, status);
  if (!options)
    return status;
  QString error;
  const std::optional<records::StoreLocation> where = RecordStore(*options, &error);
  if (!where)
    return UsageError(CommandName(Command::Records), QStringLiteral("--records: ") + error);
  if (where->kind == records::StoreLocation::Kind::Off)
    return UsageError(CommandName(Command::Records),
                      QStringLiteral("--records: records are off, there is nothing to read"));
  // Most likely a mistyped path; reading never makes a store.
  if (where->kind == records::StoreLocation::Kind::Sqlite && !QFileInfo::exists(where->sqlitePath))
    return UsageError(CommandName(Command::Records),
                      QStringLiteral("--records: there is no records store %1").arg(where->sqlitePath));
  // A FIFO or a device would hold the read up for ever.
  if (where->kind == records::StoreLocation::Kind::Sqlite)
    if (const QString refusal = records::StoreFileRefusal(where->sqlitePath); !refusal.isEmpty())
      return UsageError(CommandName(Command::Records), QStringLiteral("--records: ") + refusal);
  // A store on read-only media is still read; the operator hears how.
  if (const QString note = records::ReadingNote(*where); !note.isEmpty())
    Complain(QStringLiteral("kavrin-cli records: note: %1\n").arg(Printable(note)));
  records::Filter filter;
  filter.since = options->since;
  filter.until = options->until;
  filter.result = options->result;
  filter.job = options->jobName;
  filter.serial = options->serial;
  filter.operatorName = options->operatorName;
  if (options->summary && options->per != QLatin1String("day")) {
    const records::SummaryPer per = options->per == QLatin1String("hour")      ? records::SummaryPer::Hour
                                    : options->per == QLatin1String("station") ? records::SummaryPer::Station
                                                                               : records::SummaryPer::Operator;
    std::vector<records::UnitSummary> rows;
    if (!records::SummarizeUnits(*where, filter, per, &rows, &error)) {
      Complain(QStringLiteral("kavrin-cli records: cannot read %1: %2\n").arg(where->Describe(), error));
      return 1;
    }
    if (options->format == QLatin1String("json"))
      WriteStdout(UnitSummaryJson(rows, per));
    else if (options->format == QLatin1String("csv"))
      WriteStdout(UnitSummaryCsv(rows, per).toUtf8());
    else
      Print(UnitSummaryTable(rows, per));
    return 0;
  }
  if (options->summary) {
    std::vector<records::DaySummary> days;
    if (!records::Summarize(*where, filter, &days, &error)) {
      Complain(QStringLiteral("kavrin-cli records: cannot read %1: %2\n").arg(where->Describe(), error));
      return 1;
    }
    if (options->format == QLatin1String("json")) {
      for (const records::DaySummary &d : days)
        WriteStdout(SummaryJsonLine(d));
    } else {
      if (options->format == QLatin1String("csv"))
        WriteStdout(SummaryCsv(days).toUtf8());
      else
        Print(SummaryTable(days));
    }
    return 0;
  }
  std::vector<records::Record> table;
  QString csv;
  QTextStream csvOut(&csv);
  if (options->format == QLatin1String("csv"))
    records::WriteCsvHeader(csvOut);
  const bool read = records::ForEach(
      *where, filter,
      [&](const records::Record &r) {
        if (options->format == QLatin1String("json")) {
          // The designed message, for scripts to match, and its English beside it.
          const QString english = session::EnglishText(r.message);
          WriteStdout(records::ToJson(r, &english) + '\n');
        } else if (options->format == QLatin1String("csv")) {
          records::WriteCsvRow(r, csvOut);
          csvOut.flush();
          WriteStdout(csv.toUtf8());
          csv.clear();
        } else {
          table.push_back(r);
        }
        return true;
      },
      &error);
  if (!read) {
    Complain(QStringLiteral("kavrin-cli records: cannot read %1: %2\n").arg(where->Describe(), error));
    return 1;
  }
  if (options->format == QLatin1String("csv") && !csv.isEmpty())
    WriteStdout(csv.toUtf8());
  if (options->format == QLatin1String("table"))
    Print(RecordsTable(table));
  return 0;
}

int RunSessionCommand(Command command, const QStringList &args, const CliContext &context) {
  int status = 0;
  const std::optional<Options> options = Parse(command, args, status);
  if (!options)
    return status;
  // Before anything else: a port that cannot open for want of descriptors
  // would end the run as if the box were missing.
  if (const QString why = PortLimitRefusal(options->ports.size()); !why.isEmpty())
    return UsageError(CommandName(command), QStringLiteral("--port: ") + why);
  SessionPlan plan;
  plan.command = command;
  plan.options = *options;
  if (plan.options.operatorName.isEmpty())
    plan.options.operatorName = session::LoginName();

  QString storeError;
  const std::optional<records::StoreLocation> store = RecordStore(*options, &storeError);
  if (!store)
    return UsageError(CommandName(command), QStringLiteral("--records: ") + storeError);
  plan.records = *store;

  if (command == Command::Load) {
    plan.firmware = image::ReadFirmware(options->file, FirmwareFormatOf(*options), options->base);
    if (!plan.firmware.Accepted())
      return RefuseFile(plan);
    if (options->serialGiven) {
      const QString list = options->serialPlan.listFile;
      if (!list.isEmpty()) {
        plan.serialList = numbering::ReadList(list);
        if (!plan.serialList.refusal.isEmpty())
          return UsageError(CommandName(command),
                            QStringLiteral("--serial-list: ") + plan.serialList.RefusalNaming(base::Quoted(list)));
      }
      // The checks a job with this plan would get; the mode and count were checked with the options.
      job::Job asJob;
      asJob.serial = options->serialPlan;
      asJob.mode = base::BoxMode::Online;
      if (const QString why = job::PlanRefusal(asJob, plan.firmware, plan.serialList); !why.isEmpty())
        return UsageError(CommandName(command), QStringLiteral("--serial-at: ") + why);
    }
  }
  if (command == Command::ReadOut) {
    const QString listPath = FindChipList(context.programDir);
    const chip::ChipListText list = chip::ReadChipListFile(listPath);
    if (!list.error.isEmpty())
      return UsageError(CommandName(command), QStringLiteral("--chip: cannot read the chip list: ") + list.error);
    const ChipLookup lookup = LookUpChip(list.text, options->chip, options->dataflash, options->dataflashGiven);
    if (!lookup.chip)
      return UsageError(CommandName(command), lookup.error);
    plan.chip = lookup.chip;
    // Found now rather than after minutes of reading.
    const QFileInfo folder(QFileInfo(options->out).absolutePath());
    if (!folder.isDir())
      return UsageError(CommandName(command),
                        QStringLiteral("--out: no folder \"%1\"").arg(QDir::toNativeSeparators(folder.filePath())));
    if (const QString why = OutRefusal(options->out); !why.isEmpty())
      return UsageError(CommandName(command), QStringLiteral("--out: \"%1\": %2").arg(options->out, why));
  }

  const std::unique_ptr<EventSink> sink = MakeEventSink(options->json);
  InterruptWatcher interrupts;
  if (!interrupts.Installed())
    Complain(QStringLiteral("kavrin-cli: Ctrl+C will end at once (%1)\n").arg(interrupts.Error()));
  return RunSessions(plan, *sink, interrupts);
}

// Units of a job: the job's checks first, then every box with the engine's production run.
int RunJobCommand(const QStringList &args, const CliContext &context) {
  int status = 0;
  const std::optional<Options> options = Parse(Command::Run, args, status);
  if (!options)
    return status;
  JobPlan plan;
  plan.job = job::OpenJob(options->file, base::ResolveInstallPaths(context.programDir).TrustedKeysFolder);
  if (!plan.job.job || !plan.job.refusal.isEmpty()) {
    Complain(QStringLiteral("kavrin-cli run: refused: \"%1\": %2\n").arg(options->file, plan.job.refusal));
    return ExitCode(ResultClass::FileRefused);
  }
  // No one is at a scanner here: every unit would fail for want of its code.
  if (plan.job.job->serial && plan.job.job->serial->Source() == numbering::SerialSource::Barcode) {
    Complain(QStringLiteral("kavrin-cli run: \"%1\": a barcode job runs in the window's production view, where the "
                            "operator scans each unit\n")
                 .arg(options->file));
    return kExitUsage;
  }
  plan.options = *options;
  if (plan.options.operatorName.isEmpty())
    plan.options.operatorName = session::LoginName();
  if (plan.options.ports.isEmpty())
    plan.options.ports = plan.job.job->ports;
  if (plan.options.ports.isEmpty())
    return UsageError(CommandName(Command::Run),
                      QStringLiteral("--port: the job names no ports, so give one --port per box"));
  if (plan.options.ports.size() > job::kMostPorts)
    return UsageError(CommandName(Command::Run), QStringLiteral("--port: %1 ports given; a run drives at most %2 boxes")
                                                     .arg(plan.options.ports.size())
                                                     .arg(job::kMostPorts));
  if (const QString why = PortLimitRefusal(plan.options.ports.size()); !why.isEmpty())
    return UsageError(CommandName(Command::Run), QStringLiteral("--port: ") + why);
  QString storeError;
  const std::optional<records::StoreLocation> store = RecordStore(*options, &storeError);
  if (!store)
    return UsageError(CommandName(Command::Run), QStringLiteral("--records: ") + storeError);
  plan.records = *store;
  if (plan.job.job->serial && plan.records.kind == records::StoreLocation::Kind::Off)
    return UsageError(CommandName(Command::Run),
                      QStringLiteral("--no-records: not with a job that has a serial-number plan, whose numbers come "
                                     "from the records store"));
  const std::unique_ptr<EventSink> sink = MakeEventSink(options->json);
  InterruptWatcher interrupts;
  if (!interrupts.Installed())
    Complain(QStringLiteral("kavrin-cli: Ctrl+C will end at once (%1)\n").arg(interrupts.Error()));
  return RunJobUnits(plan, *sink, interrupts);
}

template <Command command> int RunSession(const QStringList &args, const CliContext &context) {
  return RunSessionCommand(command, args, context);
}

constexpr std::array kCommands = {
    CommandEntry{QLatin1StringView("load"), QLatin1StringView("send a firmware file to the boxes"),
                 RunSession<Command::Load>},
    CommandEntry{QLatin1StringView("verify"), QLatin1StringView("have the boxes verify their chips"),
                 RunSession<Command::Verify>},
    CommandEntry{QLatin1StringView("erase-program-verify"),
                 QLatin1StringView("have the boxes erase, program and verify their chips"),
                 RunSession<Command::EraseProgramVerify>},
    CommandEntry{QLatin1StringView("set"), QLatin1StringView("set the boxes' mode, target supply and count"),
                 RunSession<Command::Set>},
    CommandEntry{QLatin1StringView("read-out"), QLatin1StringView("read a chip out into a file"),
                 RunSession<Command::ReadOut>},
    CommandEntry{QLatin1StringView("check-file"), QLatin1StringView("check a firmware file without a box"),
                 RunCheckFile},
    CommandEntry{QLatin1StringView("ports"), QLatin1StringView("list the serial ports and their access"), RunPorts},
    CommandEntry{QLatin1StringView("records"), QLatin1StringView("print the production records or their yield"),
                 RunRecords},
    CommandEntry{QLatin1StringView("job"), QLatin1StringView("create or show a production job file"), RunJob},
    CommandEntry{QLatin1StringView("run"), QLatin1StringView("program the units of a production job"), RunJobCommand},
};

} // namespace

std::span<const CommandEntry> Commands() { return kCommands; }

std::optional<Options> OptionsOrStatus(const ParseResult &parsed, const QString &command, const QString &usage,
                                       int &status) {
  status = parsed.options ? 0 : UsageError(command, parsed.error);
  if (parsed.options && parsed.options->help)
    Print(usage);
  return parsed.options && !parsed.options->help ? parsed.options : std::nullopt;
}

QString UsageText() {
  QString text = QStringLiteral("Usage: kavrin-cli COMMAND [options]\n\n"
                                "Drives PAC52XX programmer boxes over serial lines, one box per --port.\n\n"
                                "Commands:\n");
  for (const CommandEntry &entry : Commands())
    text += QStringLiteral("  ") + QString(entry.name).leftJustified(22) + QString(entry.summary) + QLatin1Char('\n');
  text += QStringLiteral("\n'kavrin-cli COMMAND --help' describes a command.\n\n"
                         "Exit status: 0 ok; 1 not every box of several ok; 2 usage error; 3 file refused;\n"
                         "4 port unavailable; 5 box reported a failure; 6 verify mismatch; 7 no answer\n"
                         "within the time-out; 8 port lost; 9 read-protected; 10 not recorded (the store\n"
                         "refused a record of a unit of load or run, which is then no pass); 130\n"
                         "interrupted.\n");
  return text;
}

namespace {

// The bytes of an argument that is not text, shown: non-ASCII and control
// bytes as \xHH.
QString Escaped(const QByteArray &raw) {
  QString shown;
  for (const char c : raw) {
    const uchar b = uchar(c);
    if (b >= 0x20 && b < 0x7F)
      shown += QLatin1Char(c);
    else
      shown += QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
  }
  return shown;
}

} // namespace

int RunCli(int argc, char **argv, const CliContext &context) {
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    const QByteArray raw(argv[i]);
    const QString text = QString::fromLocal8Bit(raw);
    // A name that does not convert back to its own bytes would open or write
    // another file than the one given (or none), so it is refused here.
    if (text.toLocal8Bit() != raw) {
      Complain(QStringLiteral("kavrin-cli: \"%1\" is not UTF-8 text, so no file or port of that name can be opened "
                              "or written exactly: rename it, or give a link to it with a UTF-8 name\n")
                   .arg(Escaped(raw)));
      return kExitUsage;
    }
    args << text;
  }
  return RunCli(args, context);
}

int RunCli(const QStringList &args, const CliContext &context) {
  if (args.isEmpty()) {
    Complain(UsageText());
    return kExitUsage;
  }
  const QString &first = args.front();
  if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
    Print(UsageText());
    return 0;
  }
  if (first == QLatin1String("--version")) {
    Print(QString::fromStdString(base::VersionLine("kavrin-cli")) + QLatin1Char('\n'));
    return 0;
  }
  for (const CommandEntry &entry : Commands())
    if (first == entry.name)
      return entry.run(args.mid(1), context);
  Complain(QStringLiteral("kavrin-cli: unknown command \"%1\"\n\n").arg(first) + UsageText());
  return kExitUsage;
}

} // namespace cli
