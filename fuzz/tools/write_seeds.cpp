// Writes the seed corpora of the fuzz targets, or checks the committed ones against them.
//   write_seeds <folder>          writes <folder>/<corpus>/<seed> for every corpus below.
//   write_seeds --check <folder>  writes nothing; fails, naming each difference, unless every
//                                 corpus folder under <folder> holds exactly these seeds, byte for
//                                 byte.
// A corpus made by another tool is named in kMadeElsewhere and left alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/tools/seeds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fuzz_seeds;

struct Corpus {
  const char* name;  // the folder, named after its fuzz target
  Seeds (*make)();
};

constexpr Corpus kCorpora[] = {
    {"bundle", bundle_seeds},
    {"datagram", datagram_seeds},
    {"device_reply", device_reply_seeds},
    {"engine_open_render", engine_open_render_seeds},
    {"gig_files", gig_files_seeds},
    {"identity_file", identity_file_seeds},
    {"jam", jam_seeds},
    {"improv_result", improv_result_seeds},
    {"key_files", key_files_seeds},
    {"lfsb", lfsb_seeds},
    {"library_files", library_files_seeds},
    {"osc", osc_seeds},
    {"proc_net_udp", proc_net_udp_seeds},
    {"radio_reply", radio_reply_seeds},
    {"records", records_seeds},
    {"remote_ack_body", remote_ack_body_seeds},
    {"remote_client_msg", remote_client_msg_seeds},
    {"remote_command", remote_command_seeds},
    {"remote_server_msg", remote_server_msg_seeds},
    {"script_vm", script_vm_seeds},
    {"showctl_files", showctl_files_seeds},
    {"sim_http", sim_http_seeds},
    {"tagged_datagram", tagged_datagram_seeds},
    {"timecode_follow", timecode_follow_seeds},
    {"token_header", token_header_seeds},
};

// Tiny encoded tones from the ffmpeg command-line encoders: scripts/make_audio_corpus.sh.
constexpr std::string_view kMadeElsewhere[] = {"audio_decode"};

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Prints each difference between the corpus and its folder; true when there is none.
bool check_corpus(const Corpus& corpus, const std::vector<Seed>& seeds, const fs::path& dir) {
  bool same = true;
  std::set<std::string> names;
  for (const Seed& s : seeds) {
    names.insert(s.name);
    Bytes committed;
    if (!read_file(dir / s.name, committed)) {
      std::fprintf(stderr, "%s/%s: missing\n", corpus.name, s.name.c_str());
      same = false;
    } else if (committed != s.bytes) {
      std::fprintf(stderr, "%s/%s: differs from what the seed writer makes\n", corpus.name, s.name.c_str());
      same = false;
    }
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (!names.contains(e.path().filename().string())) {
      std::fprintf(stderr, "%s/%s: not made by the seed writer\n", corpus.name, e.path().filename().c_str());
      same = false;
    }
  }
  return same;
}

// Every folder under `root` must be a corpus of this tool or one made elsewhere.
bool check_folders(const fs::path& root) {
  bool known = true;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    bool found = std::find(std::begin(kMadeElsewhere), std::end(kMadeElsewhere), std::string_view(name)) !=
                 std::end(kMadeElsewhere);
    for (const Corpus& c : kCorpora) found = found || name == c.name;
    if (!found) {
      std::fprintf(stderr, "%s: a corpus folder the seed writer does not know\n", name.c_str());
      known = false;
    }
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  return known;
}

int run(const fs::path& root, bool check) {
  bool ok = check ? check_folders(root) : true;
  for (const Corpus& corpus : kCorpora) {
    const Seeds seeds = corpus.make();
    if (!seeds) {
      std::fprintf(stderr, "%s: %s\n", corpus.name, seeds.error().c_str());
      ok = false;
      continue;
    }
    const fs::path dir = root / corpus.name;
    if (check) {
      ok = check_corpus(corpus, *seeds, dir) && ok;
      continue;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const Seed& s : *seeds) {
      if (!write_file(dir / s.name, s.bytes)) {
        std::fprintf(stderr, "%s/%s: cannot write\n", corpus.name, s.name.c_str());
        ok = false;
      }
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] != '-') return run(argv[1], false);
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return run(argv[2], true);
  std::fprintf(stderr, "usage: %s <folder> | --check <folder>\n", argv[0]);
  return 2;
}
