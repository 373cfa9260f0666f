/*
 * Joins two views of a /proc tree through the socket inode: parse_proc_net_udp() turns the table
 * text into port and inode pairs, and udp_port_owner_in() looks for those inodes among the
 * descriptor links of the numbered process directories. Only a pid that matched has its exe link
 * read for a name. Nothing is kept between calls, and the tree is read piece by piece while
 * processes come and go, so an entry that cannot be read is passed over instead of ending the
 * search with an error.
 */
#include "net/port_owner.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "base/file.hpp"

namespace net {

namespace {

std::optional<std::string> read_link(const std::filesystem::path& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

// Accepts the text only when the number fills it completely: "12a" in base 10, an empty text, a
// sign or a value beyond 64 bits gives none. The callers rely on this to tell pid directories from
// other names.
std::optional<std::uint64_t> parse_u64(std::string_view text, int base) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The file name of a process's executable: the link's last path element, without the marker the
// kernel appends for a deleted file.
std::string executable_name(const std::string& link) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole link is the
  // name.
  std::string name = link.substr(link.find_last_of('/') + 1);
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

}  // namespace

std::vector<ProcUdpSocket> parse_proc_net_udp(std::string_view table) {
  std::vector<ProcUdpSocket> rows;
  std::size_t line_start = 0;
  bool heading = true;
  while (line_start < table.size()) {
    std::size_t line_end = table.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = table.size();
    std::string_view line = table.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // The first line is dropped whatever it holds, so a table passed without its heading loses its
    // first row.
    if (std::exchange(heading, false)) continue;

    // Fields: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size() && fields.size() < 10) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t end = at;
      while (end < line.size() && line[end] != ' ') ++end;
      if (end > at) fields.push_back(line.substr(at, end - at));
      at = end;
    }
    if (fields.size() < 10) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    // The port is hexadecimal while the inode is decimal: a local address ending in ":B18F" is
    // port 45455.
    auto port = parse_u64(local.substr(colon + 1), 16);
    auto inode = parse_u64(fields[9], 10);
    // The range check comes before the narrowing cast, which would otherwise wrap a larger value
    // onto another port. Inode 0 names no socket to search for.
    if (!port || *port > 0xFFFF || !inode || *inode == 0) continue;
    rows.push_back({static_cast<std::uint16_t>(*port), *inode});
  }
  return rows;
}

std::optional<PortOwner> udp_port_owner_in(const std::filesystem::path& proc_root, std::uint16_t port) {
  // The sockets on the port, in table order. /proc/net shows the namespace of the process's first
  // thread; the calling thread may have moved to another one, whose tables thread-self shows.
  std::error_code exists_ec;
  const std::filesystem::path tables = std::filesystem::is_directory(proc_root / "thread-self/net", exists_ec)
                                           ? proc_root / "thread-self/net"
                                           : proc_root / "net";
  std::vector<std::uint64_t> inodes;
  for (const char* table : {"udp", "udp6"}) {
    for (const auto& row : parse_proc_net_udp(base::read_file(tables / table).value_or(""))) {
      if (row.local_port == port) inodes.push_back(row.inode);
    }
  }
  if (inodes.empty()) return std::nullopt;

  // Who has them open (the lowest pid per socket).
  std::map<std::uint64_t, std::uint32_t> holder;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_u64(it->path().filename().string(), 10);
    // Names such as "net" or "self" are not numbers and are skipped here.
    if (!pid || *pid > UINT32_MAX) continue;
    std::error_code fd_ec;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      auto link = read_link(fd->path());
      if (!link || !link->starts_with("socket:[") || !link->ends_with("]")) continue;
      // Cuts the 8 characters of "socket:[" and the closing bracket: "socket:[123]" has 12
      // characters, so 3 remain, "123".
      auto inode = parse_u64(std::string_view(*link).substr(8, link->size() - 9), 10);
      if (!inode || std::find(inodes.begin(), inodes.end(), *inode) == inodes.end()) continue;
      auto [slot, inserted] = holder.try_emplace(*inode, static_cast<std::uint32_t>(*pid));
      // Directory order is unspecified, so the lowest pid has to be kept by comparison.
      if (!inserted) slot->second = std::min(slot->second, static_cast<std::uint32_t>(*pid));
    }
  }

  // Walks the inodes in table order, not the map's order, so that IPv4 sockets come first; a
  // socket without a visible holder gives way to the next.
  for (std::uint64_t inode : inodes) {
    auto found = holder.find(inode);
    if (found == holder.end()) continue;
    const std::uint32_t pid = found->second;
    auto exe = read_link(proc_root / std::to_string(pid) / "exe");
    std::string name = exe ? executable_name(*exe) : std::string();
    return PortOwner{pid, name.empty() ? "unknown" : name};
  }
  return std::nullopt;
}

std::optional<PortOwner> udp_port_owner(std::uint16_t port) {
  return udp_port_owner_in("/proc", port);
}

}  // namespace net
