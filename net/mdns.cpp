/*
 * Bridges the callbacks of the Avahi client, which run on its own poll thread, to an owner that
 * waits for events. A browse callback queues each found service and starts a resolver for it; the
 * resolver's callback queues the details, and next_event takes events out in the order they went
 * in. Two locks split the work: the poll lock guards calls into Avahi from the owner's thread, the
 * state's mutex guards the queue and the closed flag. Publishing goes the other way, filling an
 * entry group under the poll lock and committing it at the end.
 */
#include "net/mdns.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "net/interfaces.hpp"

namespace net {

namespace {

std::string avahi_error_text(int error) {
  return avahi_strerror(error);
}

// "_lumaforge._udp.local." -> type "_lumaforge._udp", domain "local".
std::pair<std::string, std::string> split_service_type(std::string_view full) {
  // The dot has to go before the suffix test, or "local." would not match. A name in another
  // domain stays whole in the type with an empty domain, which the callers pass to Avahi as null,
  // its default domain.
  if (full.ends_with('.')) full.remove_suffix(1);
  constexpr std::string_view local = ".local";
  if (full.ends_with(local)) return {std::string(full.substr(0, full.size() - local.size())), "local"};
  return {std::string(full), {}};
}

std::string without_trailing_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

std::optional<IpAddress> from_avahi(const AvahiAddress& a, AvahiIfIndex interface) {
  if (a.proto == AVAHI_PROTO_INET) {
    // The address is stored in network order, so its bytes in memory are already the octets from
    // left to right and need no swap.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.data.ipv4.address);  // network order
    return IpAddress::v4(b[0], b[1], b[2], b[3]);
  }
  if (a.proto == AVAHI_PROTO_INET6) {
    Ipv6Address v6;
    for (std::size_t i = 0; i < v6.bytes.size(); ++i) v6.bytes[i] = a.data.ipv6.address[i];
    // A link-local address is only usable with the interface it was seen on.
    if (v6.bytes[0] == 0xfe && (v6.bytes[1] & 0xc0) == 0x80 && interface > 0) {
      // The test above covers fe80::/10: 0xc0 keeps the top two bits of the second byte, so fe80
      // to febf match and fec0 does not.
      v6.scope_id = static_cast<std::uint32_t>(interface);
    }
    return IpAddress(v6);
  }
  return std::nullopt;
}

std::vector<TxtProperty> txt_properties(AvahiStringList* list) {
  std::vector<TxtProperty> out;
  for (AvahiStringList* p = list; p != nullptr; p = avahi_string_list_get_next(p)) {
    std::string_view item(reinterpret_cast<const char*>(avahi_string_list_get_text(p)),
                          avahi_string_list_get_size(p));
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". "a=" gives an empty value,
    // while "a" alone gives none, and receivers can tell the two apart.
    TxtProperty property;
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      property.key = std::string(item.substr(0, eq));
      property.value = std::string(item.substr(eq + 1));
    } else {
      property.key = std::string(item);
    }
    out.push_back(std::move(property));
  }
  return out;
}

}  // namespace

// Everything the callbacks touch. Avahi holds its address as userdata, so it must stay in one
// place until the poll thread has stopped; the unique_ptr around it allows the owner to move
// without moving the state.
struct MdnsDaemon::State {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Stays null until the first publish; later calls add to the same group.
  AvahiEntryGroup* group = nullptr;

  // Guards queue and closed only; the Avahi pointers are covered by the poll lock.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<MdnsEvent> queue;
  bool closed = false;

  void push(MdnsEvent event) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      queue.push_back(std::move(event));
    }
    // Notified after the lock is released, so that the woken waiter does not run straight into a
    // held mutex.
    ready.notify_one();
  }
  // Stops new events but keeps those already queued, so next_event still hands them out before it
  // reports closed. Calling it again changes nothing.
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }

  // Avahi may call this from within avahi_client_new, before the client pointer is stored, so it
  // relies on userdata alone.
  static void on_client(AvahiClient*, AvahiClientState client_state, void* userdata) {
    // The responder went away: no more events will come.
    if (client_state == AVAHI_CLIENT_FAILURE) static_cast<State*>(userdata)->close();
  }

  static void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char*, const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags, void* userdata) {
    if (event == AVAHI_RESOLVER_FOUND && name != nullptr && type != nullptr && domain != nullptr) {
      MdnsEvent out;
      out.kind = MdnsEventKind::resolved;
      out.service.full_name = std::string(name) + "." + type + "." + domain + ".";
      // An address of an unknown family leaves the list empty, but the event still goes out with
      // port and TXT.
      if (address != nullptr) {
        if (auto ip = from_avahi(*address, interface)) out.service.addresses.push_back(*ip);
      }
      out.service.port = port;
      out.service.txt = txt_properties(txt);
      static_cast<State*>(userdata)->push(std::move(out));
    }
    // One answer per found service is all the browse needs.
    avahi_service_resolver_free(resolver);
  }

  // Runs on the poll thread, which already holds the poll lock, so it calls Avahi without locking.
  // One service can be reported once per interface and protocol, so the same full name may be
  // queued several times.
  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    MdnsEvent out;
    if (name != nullptr && type != nullptr && domain != nullptr) {
      out.service.full_name = std::string(name) + "." + type + "." + domain + ".";
    }
    switch (event) {
      case AVAHI_BROWSER_NEW:
        out.kind = MdnsEventKind::found;
        // Queued before the resolver exists, so "found" comes ahead of the "resolved" it leads to.
        self->push(out);
        // A resolver that cannot be made (the responder is busy or gone) only loses this advert.
        (void)avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                         AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                         &State::on_resolved, self);
        break;
      case AVAHI_BROWSER_REMOVE:
        out.kind = MdnsEventKind::removed;
        self->push(out);
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        // Both cases give the same kind, so a single browse can queue it more than once.
        out.kind = MdnsEventKind::search_started;
        self->push(out);
        break;
      case AVAHI_BROWSER_FAILURE:
        out.kind = MdnsEventKind::search_stopped;
        self->push(out);
        break;
    }
  }

  ~State() {
    // The thread must stand still before anything is freed, or a callback could use a dead client.
    // The client goes before the poll because its watches live there. The null checks serve a
    // create that gave up halfway.
    if (poll != nullptr) avahi_threaded_poll_stop(poll);
    // Freeing the client frees its browsers, resolvers and entry groups.
    if (client != nullptr) avahi_client_free(client);
    if (poll != nullptr) avahi_threaded_poll_free(poll);
  }
};

MdnsDaemon::MdnsDaemon(std::unique_ptr<State> state) : state_(std::move(state)) {}

MdnsDaemon::~MdnsDaemon() {
  // Wakes a waiter and drops late events; the state's own destructor then stops the thread.
  if (state_) state_->close();
}

std::expected<std::unique_ptr<MdnsDaemon>, std::string> MdnsDaemon::create() {
  auto state = std::make_unique<State>();
  state->poll = avahi_threaded_poll_new();
  if (state->poll == nullptr) return std::unexpected(avahi_error_text(AVAHI_ERR_NO_MEMORY));
  int error = 0;
  // Made before the thread starts, so no poll lock is needed yet. On any early return the state's
  // destructor frees what exists so far.
  state->client = avahi_client_new(avahi_threaded_poll_get(state->poll), static_cast<AvahiClientFlags>(0),
                                   &State::on_client, state.get(), &error);
  if (state->client == nullptr) return std::unexpected(avahi_error_text(error));
  if (avahi_threaded_poll_start(state->poll) < 0) return std::unexpected(avahi_error_text(AVAHI_ERR_FAILURE));
  return std::unique_ptr<MdnsDaemon>(new MdnsDaemon(std::move(state)));
}

std::expected<void, std::string> MdnsDaemon::browse(std::string_view service_type) {
  const auto [type, domain] = split_service_type(service_type);
  avahi_threaded_poll_lock(state_->poll);
  AvahiServiceBrowser* browser =
      avahi_service_browser_new(state_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                domain.empty() ? nullptr : domain.c_str(), static_cast<AvahiLookupFlags>(0),
                                &State::on_browse, state_.get());
  // The error belongs to the client and has to be read before the unlock, as the poll thread could
  // change it afterwards.
  const int error = browser == nullptr ? avahi_client_errno(state_->client) : 0;
  avahi_threaded_poll_unlock(state_->poll);
  if (browser == nullptr) return std::unexpected(avahi_error_text(error));
  return {};
}

std::expected<void, std::string> MdnsDaemon::publish(const ServicePublication& publication) {
  const auto [type, domain] = split_service_type(publication.service_type);
  const std::string host = without_trailing_dot(publication.host_name);

  // The addresses behind the host name, each on the interface that holds it.
  std::vector<std::pair<AvahiIfIndex, Ipv4Address>> records;
  if (publication.addresses.empty()) {
    for (const auto& local : local_ipv4_addresses()) {
      if (local.loopback) continue;
      const unsigned index = ::if_nametoindex(local.name.c_str());
      // Index 0 means the interface is gone since it was listed; its address is then offered on
      // all interfaces.
      records.emplace_back(index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index), local.address);
    }
  } else {
    for (const auto& address : publication.addresses) records.emplace_back(AVAHI_IF_UNSPEC, address);
  }

  AvahiStringList* txt = nullptr;
  // Adding prepends, and the record goes out in list order: add from the last property back.
  for (auto it = publication.txt.rbegin(); it != publication.txt.rend(); ++it) {
    txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
  }

  avahi_threaded_poll_lock(state_->poll);
  // Once the poll lock is held, every failing exit must go through here to unlock and free the
  // list.
  auto fail = [&](int error) {
    avahi_threaded_poll_unlock(state_->poll);
    avahi_string_list_free(txt);
    return std::unexpected(avahi_error_text(error));
  };
  if (state_->group == nullptr) {
    state_->group = avahi_entry_group_new(state_->client, nullptr, nullptr);
    if (state_->group == nullptr) return fail(avahi_client_errno(state_->client));
  }
  int error = avahi_entry_group_add_service_strlst(
      state_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
      publication.instance_name.c_str(), type.c_str(), domain.empty() ? nullptr : domain.c_str(),
      host.c_str(), publication.port, txt);
  if (error < 0) return fail(error);
  for (const auto& [interface, address] : records) {
    AvahiAddress a{};
    a.proto = AVAHI_PROTO_INET;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&a.data.ipv4.address);
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = address.octets[i];
    // The responder already publishes the reverse names of its addresses for its own host name.
    error = avahi_entry_group_add_address(state_->group, interface, AVAHI_PROTO_INET,
                                          AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &a);
    if (error < 0) return fail(error);
  }
  // Nothing is announced until this commit. Avahi has copied the TXT list by now, so it is freed
  // here on success too.
  error = avahi_entry_group_commit(state_->group);
  if (error < 0) return fail(error);
  avahi_threaded_poll_unlock(state_->poll);
  avahi_string_list_free(txt);
  return {};
}

MdnsWait MdnsDaemon::next_event(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The predicate absorbs spurious wake-ups and skips the wait when an event is already there. If
  // neither branch below applies, the default status, timeout, stands.
  state_->ready.wait_for(lock, limit, [&] { return state_->closed || !state_->queue.empty(); });
  MdnsWait out;
  if (!state_->queue.empty()) {
    out.status = MdnsWait::Status::event;
    out.event = std::move(state_->queue.front());
    state_->queue.pop_front();
  } else if (state_->closed) {
    out.status = MdnsWait::Status::closed;
  }
  return out;
}

}  // namespace net
