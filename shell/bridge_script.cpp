#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// Shared by both transports: the listener registry, the byte helpers and the public object.
// `transport.send(cmd, args, options)` answers a Promise of {ok, json | bytes | error}.
constexpr std::string_view kCommon = R"js(
  const listeners = new Map();
  let nextId = 1;
  const toBytes = (b) => b instanceof Uint8Array ? b : (b instanceof ArrayBuffer ? new Uint8Array(b) :
      (ArrayBuffer.isView(b) ? new Uint8Array(b.buffer, b.byteOffset, b.byteLength) : null));
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const handler of [...set.values()]) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  const invoke = (cmd, args, options) => transport.send(String(cmd), args === undefined ? {} : args,
      options || {}).then((r) => {
        if (!r.ok) throw r.error;
        return r.bytes !== undefined ? r.bytes : r.json;
      });
  const listen = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(id); });
  };
  Object.defineProperty(window, '__LF_SHELL__', {
    value: Object.freeze({ kind: transport.kind, invoke, listen, __deliver: deliver }),
    writable: false, configurable: false });
)js";

constexpr std::string_view kWebview = R"js(
  const b64encode = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(s);
  };
  const b64decode = (text) => {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  };
  const handler = window.webkit.messageHandlers.lf;
  const transport = {
    kind: 'webview',
    send(cmd, args, options) {
      const message = { key: KEY, cmd, headers: options.headers || {} };
      const bytes = toBytes(args);
      if (bytes) message.b64 = b64encode(bytes); else message.args = args;
      return handler.postMessage(JSON.stringify(message)).then((text) => {
        const r = JSON.parse(text);
        if (r.ok && r.b64 !== undefined) return { ok: true, bytes: b64decode(r.b64) };
        return r;
      });
    },
  };
)js";

// Each invoke is a request of its own, and the browser sends them over several connections: a
// small request sent after a large one can reach the shell first. The window's handler runs calls
// in the order the page made them, and a page may rely on that (the last of two quick writes of
// a document is the one kept). So a call is sent once every call made before it that runs to its
// answer on arrival (the ORDERED commands) has been answered. The others (a command that starts a
// task, a plugin's call that may wait for the user) hold back no call made after them.
constexpr std::string_view kLoopback = R"js(
  let answered = Promise.resolve();
  const post = (cmd, args, options) => {
    const bytes = toBytes(args);
    const headers = Object.assign({}, options.headers || {});
    headers['content-type'] = bytes ? 'application/octet-stream' : 'application/json';
    return fetch('/__lf/invoke/' + encodeURIComponent(cmd), {
      method: 'POST', headers, body: bytes ? bytes : JSON.stringify(args), credentials: 'same-origin',
    }).then(async (res) => {
      const type = res.headers.get('content-type') || '';
      if (res.status === 200 && type.startsWith('application/octet-stream')) {
        return { ok: true, bytes: new Uint8Array(await res.arrayBuffer()) };
      }
      const value = await res.json();
      return res.status === 200 ? { ok: true, json: value } : { ok: false, error: value };
    });
  };
  const transport = {
    kind: 'loopback',
    send(cmd, args, options) {
      const sent = answered.then(() => post(cmd, args, options));
      if (ORDERED.has(cmd)) answered = sent.then(() => undefined, () => undefined);
      return sent;
    },
  };
  const connect = () => {
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__lf/events');
    ws.onmessage = (m) => { try { window.__LF_SHELL__.__deliver(JSON.parse(m.data)); } catch (e) { console.error(e); } };
    ws.onopen = () => { window.__LF_SHELL_READY__ = true; };
  };
  queueMicrotask(connect);
)js";

}  // namespace

std::string webview_bridge_script(std::string_view invoke_key) {
  std::string s = "(() => {\n  'use strict';\n  const KEY = '";
  s += invoke_key;  // hexadecimal: no quoting needed
  s += "';\n";
  s += kWebview;
  s += kCommon;
  s += "})();\n";
  return s;
}

std::string loopback_bridge_script(std::span<const std::string> ordered_commands) {
  std::string s = "(() => {\n  'use strict';\n  const ORDERED = new Set(";
  s += nlohmann::json(ordered_commands).dump();
  s += ");\n";
  s += kLoopback;
  s += kCommon;
  s += "})();\n";
  return s;
}

}  // namespace shell
