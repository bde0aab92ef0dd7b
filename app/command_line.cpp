// The command line of both panel programs; see command_line.h.
#include "app/command_line.h"

#include <arpa/inet.h>

#include <charconv>

namespace {

// The option names that take a value, shared by the help text and the parser so that both spell
// them the same way.
constexpr std::string_view kRemote = "--remote";
constexpr std::string_view kRemoteBind = "--remote-bind";
constexpr std::string_view kSerial = "--serial";
constexpr std::string_view kSettings = "--settings";
constexpr std::string_view kInstruments = "--instruments";
constexpr std::string_view kWeb = "--web";

// Lists --probe only when program.probe is set and --instruments only when program.simulator is
// set, matching what ParseCommandLine accepts for that program.
void PrintHelp(const ProgramIdentity &program, std::ostream &out) {
    out << "Usage: " << program.name << " [options] [toolkit options]\n"
        << program.purpose << ".\n"
        << "\n"
        << "Options:\n"
        << "  -h, --help              show this help and exit\n"
        << "      --version           show the program's version and exit\n";
    if (program.probe)
        out << "      --probe             read every chip of the instrument (never writing),\n"
            << "                          print what answered and exit; no window\n";
    out << "      --remote[=PORT]     open the SCPI command port on 127.0.0.1, PORT "
        << kDefaultCommandPort << " by default\n"
        << "                          (0: any free port; the one taken is printed on stderr)\n"
        << "      --remote-bind=ADDR  listen on ADDR instead (e.g. 0.0.0.0, every IPv4\n"
        << "                          interface); whoever reaches it controls the instrument.\n"
        << "                          Implies --remote.\n"
        << "      --headless          no window and no display needed: messages go to\n"
        << "                          stderr and take their default answer. Implies --remote.\n"
        << "      --serial=SN         use only the instrument with serial number SN; every\n"
        << "                          other one is absent to this program\n"
        << "      --list              print the attached instruments (serial number,\n"
        << "                          description, USB place, whether another program holds\n"
        << "                          it) and exit: 0 when one was found, 2 when none\n"
        << "      --settings=FILE     the settings file (default: settings.cfg in the working\n"
        << "                          folder); its folder is made when missing\n"
        << "      --no-announce       do not announce the command port over mDNS (it is\n"
        << "                          announced only when bound to a non-loopback address)\n"
        << "      --web=PORT|off      serve the web page and the LXI identification on PORT\n"
        << "                          (default " << kDefaultWebPort
        << "; 0: any free port) of the command port's address,\n"
        << "                          whenever the command port is open\n"
        << "      --no-web            serve no web page\n"
        << "      --no-vxi11          no VXI-11 server beside the command port (it runs\n"
        << "                          with the port, on its address, and registers with\n"
        << "                          rpcbind: TCPIP::host::INSTR, lxi discover)\n";
    if (program.simulator)
        out << "      --instruments=N     attach N simulated instruments (1 to "
            << kMaxSimulatedInstruments << "), serial numbers\n"
            << "                          ZTX880Q-0001, ZTX880Q-0002, ...\n";
    out << "\n"
        << "Toolkit options, such as -platform offscreen, are passed on to Qt.\n"
        << "The commands of the command port are described in docs/remote.md.\n";
}

// Accepts only a whole decimal number from 0 to 65535 and leaves *port untouched on failure; it
// also reads the simulated instrument count. For example, "5025" is read in full and stored, while
// "5025x" stops early at the x and is rejected.
bool ParsePort(std::string_view text, int *port) {
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text that from_chars stops before; the range check rejects
    // "-1" and "70000".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 0 ||
        value > 65535)
        return false;
    *port = value;
    return true;
}

// The value of --name=VALUE or --name VALUE; false when there is none.
bool OptionValue(std::string_view arg, std::string_view name, int argc, char *argv[], int &i,
                 std::string *value) {
    // In the separate-word form, the value is the next argument and i is advanced past it so the
    // main loop does not read it again. It fails only when the command line ends there.
    if (arg == name) {
        if (i + 1 >= argc || !argv[i + 1]) return false;
        *value = argv[++i];
        return true;
    }
    *value = arg.substr(name.size() + 1);
    return true;
}

// True for the bare name or the name followed directly by '='. So "--webx" is not taken as --web
// and ends up as an unknown option.
bool Takes(std::string_view arg, std::string_view name) {
    return arg == name ||
           (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// Only numeric IPv4 or IPv6 text passes, never a host name. The buffer is sized for the larger
// IPv6 form, and its contents are discarded.
bool IsAddress(const std::string &text) {
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

} // namespace

// Arguments are read in order, and a repeated option overwrites the earlier one. --help and
// --version return before any later argument is checked, but an invalid option placed before them
// fails first.
std::optional<int> ParseCommandLine(int argc, char *argv[], const ProgramIdentity &program,
                                    ProgramOptions *options, std::ostream &out, std::ostream &err) {
    *options = ProgramOptions{};
    // The toolkit expects a program name first, so argv[0] is used, or the program's own name when
    // argv[0] is missing.
    options->toolkitArgs.emplace_back(argc > 0 && argv[0] ? argv[0] : program.name);
    // Prints the reason and a hint on err, then yields exit status 2 (kCommandLineError).
    const auto fail = [&](const std::string &why) {
        err << program.name << ": " << why << "\nTry '" << program.name << " --help'.\n";
        return kCommandLineError;
    };

    // A null entry ends the scan early, even before argc is reached.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp(program, out);
            return 0;
        }
        if (arg == "--version") {
            out << program.name << ' ' << ProgramVersion() << '\n';
            return 0;
        }
        // When the program has no probe, "--probe" falls through to the unknown-option branch.
        if (arg == "--probe" && program.probe) {
            options->probe = true;
        } else if (arg == kRemote) {
            options->remote = true;
        } else if (arg.starts_with(std::string(kRemote) + "=")) {
            const std::string_view value = arg.substr(kRemote.size() + 1);
            if (!ParsePort(value, &options->port))
                return fail("invalid port '" + std::string(value) + "' (0 to 65535)");
            options->remote = true;
        } else if (arg == kRemoteBind || arg.starts_with(std::string(kRemoteBind) + "=")) {
            std::string address;
            // This repeats OptionValue's two forms so that a missing address gets its own message.
            if (arg == kRemoteBind) {
                if (i + 1 >= argc || !argv[i + 1]) return fail("--remote-bind needs an address");
                address = argv[++i];
            } else {
                address = arg.substr(kRemoteBind.size() + 1);
            }
            if (!IsAddress(address))
                return fail("invalid address '" + address + "' (a numeric IPv4 or IPv6 address)");
            options->address = address;
            options->remote = true;
        } else if (arg == "--headless") {
            options->headless = true;
            options->remote = true;
        } else if (arg == "--list") {
            options->list = true;
        } else if (arg == "--no-announce") {
            options->announce = false;
        } else if (arg == "--no-web") {
            options->web = false;
        } else if (Takes(arg, kWeb)) {
            std::string port;
            const bool given = OptionValue(arg, kWeb, argc, argv, i, &port);
            // "off", for a service whose configuration names a port or none.
            if (given && port == "off")
                options->web = false;
            else if (!given || !ParsePort(port, &options->webPort))
                return fail("invalid web port '" + port + "' (0 to 65535, or off)");
        } else if (arg == "--no-vxi11") {
            options->vxi11 = false;
        } else if (Takes(arg, kSerial)) {
            std::string serial;
            if (!OptionValue(arg, kSerial, argc, argv, i, &serial) || serial.empty())
                return fail("--serial needs a serial number");
            // The bridge's serial number field holds 15 characters.
            if (serial.size() > 15) return fail("serial number '" + serial + "' is too long");
            options->serial = serial;
        } else if (Takes(arg, kSettings)) {
            std::string file;
            if (!OptionValue(arg, kSettings, argc, argv, i, &file) || file.empty())
                return fail("--settings needs a file name");
            // A trailing slash names a folder, which cannot be opened as the settings file.
            if (file.back() == '/')
                return fail("--settings names a folder, not a file: '" + file + "'");
            options->settings = file;
        } else if (program.simulator && Takes(arg, kInstruments)) {
            std::string count;
            int n = 0;
            // The count is read with ParsePort and then bounded. "9" parses but fails n > 8
            // (kMaxSimulatedInstruments), and "0" fails n < 1.
            if (!OptionValue(arg, kInstruments, argc, argv, i, &count) || !ParsePort(count, &n) ||
                n < 1 || n > kMaxSimulatedInstruments)
                return fail("--instruments needs a number from 1 to " +
                            std::to_string(kMaxSimulatedInstruments));
            options->instruments = n;
        } else if (arg.starts_with("--")) {
            return fail("unknown option '" + std::string(arg) + "'");
        } else {
            options->toolkitArgs.emplace_back(arg);
        }
    }
    // The program chooses a platform that needs no display; given last, it
    // wins over a -platform the toolkit options may carry.
    if (options->headless) {
        options->toolkitArgs.emplace_back("-platform");
        options->toolkitArgs.emplace_back("offscreen");
    }
    // nullopt means the program is to start, with *options filled in.
    return std::nullopt;
}

// The pointers point into the strings of options.toolkitArgs. They stay valid only while options
// lives and toolkitArgs is not resized. The trailing null makes the vector one longer than the
// argument count.
std::vector<char *> ToolkitArgv(ProgramOptions &options) {
    std::vector<char *> argv;
    for (std::string &arg : options.toolkitArgs)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}
