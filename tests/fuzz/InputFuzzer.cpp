// Hostile input: seeded mutations of valid programs, as text and as bytecode, fed to the host's
// steps (read, verify, apply the script, write). Every input must end in success or in reported
// errors: a signal, a sanitizer report, a hang or an allocation beyond the limit is a failure,
// and the input that caused it is written out so that `tesk-transform` reproduces it.
//
//   tesk-fuzz-input [--seed S] [--count N] [--first I] [--out DIR] FILE...
//
// Input I of seed S is always the same, so a failure names what it takes to see it again.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KeepFailing.h"
#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk::fuzz {
namespace {

/// Numbers at the edges of what scripts and payloads hold.
constexpr const char* kExtremes[] = {"0",
                                     "-1",
                                     "1",
                                     "2147483647",
                                     "2147483648",
                                     "-2147483648",
                                     "4294967296",
                                     "9223372036854775807",
                                     "-9223372036854775808",
                                     "18446744073709551616",
                                     "1e308",
                                     "-0.0",
                                     "0x7fffffff",
                                     "99999999999999999999999999"};

/// Pieces of syntax that turn a valid program into a subtly wrong one.
constexpr const char* kTokens[] = {"[", "]", "(", ")", "{", "}", "<",  ">",  ",",   ":",  "=",
                                   "%", "@", "#", "!", "?", "x", "\"", "->", "...", "\n", " "};

struct Seed {
  std::string name;
  std::string text;
  std::string bytecode;
};

std::string randomPiece(std::mt19937_64& rng, const std::string& from) {
  switch (rng() % 3) {
    case 0:
      return kExtremes[rng() % std::size(kExtremes)];
    case 1:
      return kTokens[rng() % std::size(kTokens)];
    default: {
      // A word of the program itself, so that mutations stay close to valid syntax.
      if (from.empty()) return "x";
      size_t at = rng() % from.size();
      size_t begin = at, end = at;
      while (begin > 0 &&
             (std::isalnum(from[begin - 1]) || from[begin - 1] == '_' || from[begin - 1] == '.'))
        --begin;
      while (end < from.size() && (std::isalnum(from[end]) || from[end] == '_' || from[end] == '.'))
        ++end;
      return from.substr(begin, std::min<size_t>(end - begin, 64));
    }
  }
}

/// Replaces a number of the text by an extreme one: the most telling single change of a script.
bool replaceNumber(std::mt19937_64& rng, std::string& text) {
  std::vector<std::pair<size_t, size_t>> numbers;
  for (size_t i = 0; i < text.size();) {
    if (std::isdigit(text[i]) && (i == 0 || !std::isalnum(text[i - 1]))) {
      size_t end = i;
      while (end < text.size() && std::isdigit(text[end])) ++end;
      if (end == text.size() || !std::isalpha(text[end])) numbers.push_back({i, end - i});
      i = end;
    } else {
      ++i;
    }
  }
  if (numbers.empty()) return false;
  auto [at, length] = numbers[rng() % numbers.size()];
  text.replace(at, length, kExtremes[rng() % std::size(kExtremes)]);
  return true;
}

std::string mutateText(std::mt19937_64& rng, const std::string& original) {
  std::string text = original;
  unsigned count = 1 + rng() % 4;
  for (unsigned i = 0; i < count && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    size_t length = 1 + rng() % std::min<size_t>(64, text.size() - at);
    switch (rng() % 6) {
      case 0:
        if (replaceNumber(rng, text)) break;
        [[fallthrough]];
      case 1:
        text.insert(at, randomPiece(rng, original));
        break;
      case 2:
        text.erase(at, length);
        break;
      case 3:
        text.replace(at, length, randomPiece(rng, original));
        break;
      case 4:
        text.insert(at, text.substr(rng() % text.size(), length));
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

void appendVarInt(std::string& bytes, size_t at, uint64_t value) {
  std::string encoded;
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    encoded.push_back(char(byte | (value ? 0x80 : 0)));
  } while (value);
  bytes.insert(std::min(at, bytes.size()), encoded);
}

std::string mutateBytecode(std::mt19937_64& rng, const std::string& original) {
  std::string bytes = original;
  unsigned count = 1 + rng() % 4;
  for (unsigned i = 0; i < count && !bytes.empty(); ++i) {
    size_t at = rng() % bytes.size();
    switch (rng() % 6) {
      case 0:
        bytes[at] = char(bytes[at] ^ (1u << (rng() % 8)));
        break;
      case 1: {
        constexpr uint8_t kBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
        bytes[at] = char(kBytes[rng() % std::size(kBytes)]);
        break;
      }
      case 2: {
        constexpr uint64_t kNumbers[] = {0,          1,          127,  128, 0xffffffffull,
                                         1ull << 31, 1ull << 62, ~0ull};
        bytes.erase(at, 1);
        appendVarInt(bytes, at, kNumbers[rng() % std::size(kNumbers)]);
        break;
      }
      case 3:
        bytes.erase(at, 1 + rng() % 16);
        break;
      case 4:
        bytes.insert(at, bytes.substr(rng() % bytes.size(), 1 + rng() % 16));
        break;
      default:
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

/// The host's steps on one input. The outcome does not matter, only that there is one.
void run(const std::string& input, uint64_t& accepted) {
  TESKContext context(host::makeRegistry());
  ScopedDiagnosticHandler silence(&context, [](Diagnostic&) {});
  OwningOpRef<ModuleOp> root = host::readProgram(context, input, "fuzz");
  if (!root) return;
  if (failed(host::applyScript(*root, /*expensiveChecks=*/true))) return;
  std::string out;
  (void)host::writeProgram(*root, host::EmitForm::Text, out);
  (void)host::writeProgram(*root, host::EmitForm::Bytecode, out);
  ++accepted;
}

int usage() {
  std::fprintf(stderr,
               "usage: tesk-fuzz-input [--seed S] [--count N] [--first I] [--out DIR] FILE...\n");
  return 2;
}

}  // namespace
}  // namespace tesk::fuzz

int main(int argc, char** argv) {
  using namespace tesk::fuzz;
  RunOptions options;
  options.count = 1000;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (options.take(arg, next)) {
      continue;
    } else if (!arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else {
      return usage();
    }
  }
  if (files.empty()) return usage();

  std::vector<Seed> seeds;
  for (const std::string& file : files) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    Seed entry{file, text.str(), {}};
    // The bytecode of what the seed reads as, before its script runs.
    tesk::TESKContext context(tesk::host::makeRegistry());
    tesk::ScopedDiagnosticHandler silence(&context, [](tesk::Diagnostic&) {});
    if (tesk::OwningOpRef<tesk::ModuleOp> root = tesk::host::readProgram(context, entry.text, file))
      (void)tesk::host::writeProgram(*root, tesk::host::EmitForm::Bytecode, entry.bytecode);
    seeds.push_back(std::move(entry));
  }

  limitMemory();
  keepFailingInputs();

  uint64_t accepted = 0;
  for (uint64_t index = options.first; index < options.first + options.count; ++index) {
    std::mt19937_64 rng(options.seed * 0x9e3779b97f4a7c15ull + index);
    const Seed& source = seeds[rng() % seeds.size()];
    bool asBytecode = !source.bytecode.empty() && rng() % 3 == 0;
    std::string input =
        asBytecode ? mutateBytecode(rng, source.bytecode) : mutateText(rng, source.text);
    std::snprintf(current.path, sizeof current.path, "%s/fuzz-%llu-%llu.%s", options.out.c_str(),
                  (unsigned long long)options.seed, (unsigned long long)index,
                  asBytecode ? "tskb" : "tesk");
    std::snprintf(current.what, sizeof current.what, "--seed %llu --first %llu (from %s)",
                  (unsigned long long)options.seed, (unsigned long long)index, source.name.c_str());
    current.bytes = &input;
    // Under the sanitizers a report may end the process past every callback of ours: the input
    // is written out before it runs, and removed once it has run.
    if (underSanitizers()) writeCurrent();
    alarm(20);
    run(input, accepted);
    alarm(0);
    if (underSanitizers()) ::unlink(current.path);
    current.bytes = nullptr;
  }
  std::printf("%llu inputs, %llu read, applied and written back\n",
              (unsigned long long)options.count, (unsigned long long)accepted);
  return 0;
}
