// The seeds written by hand: small texts that each reach one path of their reader (a duplicate
// key, a number out of range, nesting, a cut-off file, odd white space).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/tools/seeds.hpp"

namespace fuzz_seeds {

// A prop's HTTP reply: two bytes of status (big-endian, read modulo 500 from 100), then the body.
Seeds device_reply_seeds() {
  return std::vector<Seed>{
      {"bad_utf8", bytes_of("\x01"
                            "5\xFF\xFE{\"error\":")},
      {"big_number", bytes_of("\x00"
                              "d{\"pixel_count\":4294967296,\"uptime_s\":18446744073709551616}")},
      {"deep", bytes_of(std::string("\x00"
                                    "d",
                                    2) +
                        std::string(200, '[') + std::string(200, ']'))},
      {"empty", bytes_of("\x00"
                         "d")},
      {"error_500", bytes_of("\x01\x90{\"error\":\"flash full\"}")},
      {"info_array", bytes_of("\x00"
                              "d[\"02:11:22:AA:BB:CC\",\"poi\",\"3.1\",\"b1\",null,\"s3\",\"prof\",60]")},
      {"info_ok", bytes_of("\x00"
                           "d{\"mac\":\"02:11:22:AA:BB:CC\",\"name\":\"poi\",\"pixel_count\":144,\"ip\":null,"
                           "\"security\":{\"net_key_set\":true}}")},
      {"text", bytes_of("\x00"
                        "dready")},
      {"upload_ok", bytes_of("\x00"
                             "d{\"ok\":true,\"build_id\":7,\"reboot_required\":null,\"staged\":false}")},
  };
}

// The body of a prop's successful reply to a radio request, or a radio change argument.
Seeds radio_reply_seeds() {
  return std::vector<Seed>{
      {"change_array", bytes_of("[\"espnow\",6,null]")},
      {"change_showbox", bytes_of("{\"mode\":\"showbox\",\"channel\":14}")},
      {"duplicate_key", bytes_of("{\"reboot_required\":false,\"reboot_required\":true}")},
      {"empty", bytes_of("")},
      {"mode_object", bytes_of("{\"mode\":{\"espnow\":null},\"channel\":300}")},
      {"put_result", bytes_of("{\"ok\":true,\"reboot_required\":true}")},
      {"settings", bytes_of("{\"mode\":\"espnow\",\"channel\":6,\"group\":65535,\"espnow_up\":true,"
                            "\"hub\":false}")},
      {"text", bytes_of("OK")},
  };
}

// The gig files: gig.json, setlists.json, setlist-run.json and the controller id.
Seeds gig_files_seeds() {
  return std::vector<Seed>{
      {"gig_array_form.json",
       bytes_of("[{\"osc\":[true,9001,[\"10.0.0.2:9000\"]]},[true,\"Stage\",1,[false]],[false]]")},
      {"gig_bad_enum.json",
       bytes_of("{\"showctl\":{\"timecodeOut\":\"ON\",\"chaseOnLoss\":{\"pause\":null}}}")},
      {"gig_full.json", bytes_of("{\n"
                                 "  \"showctl\": {\n"
                                 "    \"timecodeOut\": \"on\",\n"
                                 "    \"timecodeTarget\": \"10.0.0.255\",\n"
                                 "    \"timecodeFps\": 25,\n"
                                 "    \"timecodeOffsetMs\": -500,\n"
                                 "    \"chase\": \"off\",\n"
                                 "    \"chasePort\": 6454,\n"
                                 "    \"chaseFreewheelMs\": 90000,\n"
                                 "    \"chaseOnLoss\": \"stop\",\n"
                                 "    \"osc\": {\"enabled\": true, \"port\": 9000, \"feedback\": []},\n"
                                 "    \"dmx\": \"on\",\n"
                                 "    \"dmxHost\": null\n"
                                 "  },\n"
                                 "  \"remote\": {\"enabled\": true, \"name\": \"FOH\", \"port\": 45470,\n"
                                 "             \"defaultPermissions\": {\"brightness\": true}},\n"
                                 "  \"setlist\": {\"holdOnFailedPrepare\": false}\n"
                                 "}")},
      {"gig_repeated_key.json",
       bytes_of("{\"setlist\":{\"holdOnFailedPrepare\":true,\"holdOnFailedPrepare\":false}}")},
      {"gig_wide_port.json", bytes_of("{\"remote\":{\"port\":65536},\"showctl\":{\"chasePort\":70000}}")},
      {"resume_array.json", bytes_of("[\"a1b2c3d4e5f6\",3]")},
      {"resume_object.json", bytes_of("{\"setId\":\"a1b2c3d4e5f6\",\"index\":18446744073709551615}")},
      {"setlists_cut_off.json", bytes_of("[{\"id\":\"a\",\"name\":\"Cut off")},
      {"setlists_forms.json",
       bytes_of(
           "[[\"s1\",\"  Friday \\u00e9 \",\"\",[[\"a\",\"0123456789abcdef\",\"jam\"],{\"id\":\"a\"},"
           "{\"id\":\"x y\",\"kind\":{\"jam\":null},\"brightness\":1.5,\"latencyAdjustMs\":-2147483648,"
           "\"after\":\"auto\",\"gapMs\":4294967295}]],{\"name\":\"   \",\"createdAt\":0,\"unknown\":[1]}]")},
      {"setlists_one.json", bytes_of("[\n"
                                     "  {\n"
                                     "    \"id\": \"a1b2c3d4e5f6\",\n"
                                     "    \"name\": \"Saturday\",\n"
                                     "    \"notes\": \"\",\n"
                                     "    \"items\": [\n"
                                     "      {\n"
                                     "        \"id\": \"0a0b0c0d0e0f\",\n"
                                     "        \"showId\": \"0123456789abcdef\",\n"
                                     "        \"kind\": \"show\",\n"
                                     "        \"notes\": \"opener\",\n"
                                     "        \"brightness\": 0.8,\n"
                                     "        \"latencyAdjustMs\": 0,\n"
                                     "        \"after\": \"go\",\n"
                                     "        \"gapMs\": 5000\n"
                                     "      }\n"
                                     "    ],\n"
                                     "    \"createdAt\": 1700000000000,\n"
                                     "    \"updatedAt\": 1700000005000\n"
                                     "  }\n"
                                     "]")},
  };
}

// The controller identity file.
Seeds identity_file_seeds() {
  return std::vector<Seed>{
      {"duplicate-key",
       bytes_of("{\"controllerId\": 1, \"controllerId\": 2, \"timebaseOsUs\": 0, \"seqReservedEnd\": 0}")},
      {"full", bytes_of("{\n"
                        "  \"controllerId\": 305419896,\n"
                        "  \"timebaseOsUs\": 100000000,\n"
                        "  \"seqReservedEnd\": 1000,\n"
                        "  \"session\": {\n"
                        "    \"sessionId\": 9,\n"
                        "    \"showId\": 3735928559,\n"
                        "    \"durationMs\": 180000,\n"
                        "    \"state\": \"play\",\n"
                        "    \"anchorUs\": 12000000,\n"
                        "    \"pausePosUs\": 0,\n"
                        "    \"loopRegionMs\": [\n"
                        "      1000,\n"
                        "      3000\n"
                        "    ],\n"
                        "    \"blackout\": false,\n"
                        "    \"masterBrightness\": 65535,\n"
                        "    \"epoch\": 4,\n"
                        "    \"label\": \"0123456789abcdef\",\n"
                        "    \"timebaseOsUs\": 100000000\n"
                        "  },\n"
                        "  \"bootAnchorUs\": 1699999500000000\n"
                        "}")},
      {"minimal-with-boot-id",
       bytes_of("{\"controllerId\": 7, \"timebaseOsUs\": -5, \"seqReservedEnd\": 0, \"bootId\": \"x\"}")},
      {"no-session", bytes_of("{\n"
                              "  \"controllerId\": 1,\n"
                              "  \"timebaseOsUs\": 0,\n"
                              "  \"seqReservedEnd\": 4294967295,\n"
                              "  \"session\": null\n"
                              "}")},
      {"out-of-range",
       bytes_of("{\"controllerId\": 4294967296, \"timebaseOsUs\": 0, \"seqReservedEnd\": 0}")},
      {"session-defaults",
       bytes_of("{\"controllerId\":5,\"timebaseOsUs\":1,\"seqReservedEnd\":2,\"session\":{\"sessionId\":1,"
                "\"showId\":2,\"durationMs\":3,\"state\":\"live\",\"anchorUs\":-4,\"pausePosUs\":5,"
                "\"blackout\":true,\"masterBrightness\":6,\"epoch\":7,\"timebaseOsUs\":1}}")},
  };
}

// The network-key fallback file and the device-marker file.
Seeds key_files_seeds() {
  return std::vector<Seed>{
      {"array", bytes_of("[\"abababababababababababababababababababababababababababababababab\"]")},
      {"cut", bytes_of("{\"default\": \"abababababababababababababababababababababababababababababababab")},
      {"devices", bytes_of("{\n"
                           "  \"default\": {\n"
                           "    \"0A:1B:2C:3D:4E:5F\": \"key\",\n"
                           "    \"0a-1b-2c-3d-4e-60\": \"none\",\n"
                           "    \"junk\": 5\n"
                           "  },\n"
                           "  \"stage\": {}\n"
                           "}")},
      {"duplicates",
       bytes_of(
           "{\"default\": \"a\", \"default\": \"b\", \"x\": {\"m\": \"none\"}, \"x\": {\"n\": \"key\"}}")},
      {"empty", bytes_of("{}")},
      {"net-keys",
       bytes_of("{\n"
                "  \"default\": \"abababababababababababababababababababababababababababababababab\",\n"
                "  \"device:default:0A:1B:2C:3D:4E:5F\": "
                "\"ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB\"\n"
                "}")},
  };
}

// The show library's index, slot mapping and manifest metadata.
Seeds library_files_seeds() {
  return std::vector<Seed>{
      {"damaged_index.json",
       bytes_of("[\n"
                "  {\n"
                "    \"id\": \"0123456789abcdef\",\n"
                "    \"name\": \"Show\",\n"
                "    \"fileName\": \"a.lfshow\",\n"
                "    \"showId\": \"781a8188\",\n"
                "    \"durationMs\": 10000,\n"
                "    \"deviceCount\": 1,\n"
                "    \"hasAudio\": false,\n"
                "    \"sizeBytes\": 100,\n"
                "    \"importedAt\": 1,\n"
                "    \"lastOpenedAt\": 0,\n"
                "    \"source\": \"file\"\n"
                "  },\n"
                "  [\"fedcba9876543210\", \"n\", \"f\", \"00000000\", 1, 1, true, 1, 2],\n"
                "  {\"id\": \"../x\", \"name\": \"n\"")},
      {"empty_index.json", bytes_of("[]")},
      {"manifest.json",
       bytes_of(
           "{\"markers\": [{\"t\": 30000, \"label\": \"c\"}, {\"tMs\": -5, \"endT\": 1.5, \"id\": \"m\"}], "
           "\"tempo\": {\"bpm\": 128, \"beatsPerBar\": 4, \"offsetMs\": 0}, \"audio\": {\"offsetMs\": -20, "
           "\"gainDb\": 1.5}, \"devices\": [{\"slot\": 0, \"buildId\": \" 0x1A2B \", \"pixelCount\": null, "
           "\"hand\": \"L\"}], \"showId\": \"0000002a\", \"timecode\": {\"artnetOut\": true, \"fps\": 25}, "
           "\"dmx\": {\"enabled\": false}, \"jam\": {\"lanes\": []}}")},
      {"mapping.json", bytes_of("{\n"
                                "  \"0\": \"02:11:22:AA:BB:CC\",\n"
                                "  \"2\": null\n"
                                "}")},
  };
}

// The kernel's UDP socket tables.
Seeds proc_net_udp_seeds() {
  return std::vector<Seed>{
      {"edge_rows", bytes_of("   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                             "uid  timeout inode ref pointer drops\n"
                             "  112: 00000000:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000   "
                             "  0        0 91234 2 0000000000000000 0\n"
                             "  113: 0100007F:FFFFF 00000000:0000 07 00000000:00000000 00:00000000 00000000  "
                             "   0        0 18446744073709551616 2 0 0\n")},
      {"heading_only", bytes_of("heading only\n")},
      {"odd_fields", bytes_of("\n"
                              "\n"
                              "  1: :B18F x x x x x x x 5\n"
                              "  2: 00000000: 0 0 0 0 0 0 0 7")},
      {"udp4_rows", bytes_of("   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                             "uid  timeout inode ref pointer drops\n"
                             "  112: 00000000:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000   "
                             "  0        0 91234 2 0000000000000000 0\n"
                             "  113: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   "
                             "101        0 555 2 0000000000000000 0\n")},
      {"udp6_rows",
       bytes_of("  sl  local_address                         remote_address                        st "
                "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
                "   40: 00000000000000000000000000000000:B18F 00000000000000000000000000000000:0000 07 "
                "00000000:00000000 00:00000000 00000000     0        0 777 2 0000000000000000 0\n")},
  };
}

// Records of the toolkit's sample types, and a show id.
Seeds records_seeds() {
  return std::vector<Seed>{
      {"bad_numbers.json", bytes_of("{\n"
                                    "  \"kind\": \"artnet\",\n"
                                    "  \"universe\": 70000,\n"
                                    "  \"n\": 1e400\n"
                                    "}")},
      {"commands.json", bytes_of("{\"commands\":[{\"cmd\":\"go\"},[\"blackout\",true],{\"value\":0.5,\"cmd\":"
                                 "\"brightness\",\"note\":null},{\"cmd\":\"go\",\"cmd\":\"go\"}]}")},
      {"deep_trailing.json", bytes_of(std::string(40, '[') + std::string(40, ']') + " trailing")},
      {"device_info.json",
       bytes_of("{\"mac\":\"aa:bb:cc:dd:ee:ff\",\"name\":\"poi-1\",\"fw\":\"1.4.2\",\"pixel_count\":144,"
                "\"ip\":null,\"uptime_s\":3600,\"security\":{\"net_key_set\":true,\"signed_ota\":false},"
                "\"hw\":{\"rev\":3,\"f\":1.5},\"show\":{\"sha256\":\"AB\"}}")},
      {"dmx_section.json",
       bytes_of("{\"enabled\":true,\"output\":{\"kind\":\"sacn\",\"host\":\"10.0.0.5\",\"universe\":1,"
                "\"priority\":100,\"multicast\":null},\"curves\":[{\"points\":[{\"t\":0,\"v\":0,\"shape\":"
                "\"hold\"},{\"t\":1000.5,\"v\":255,\"shape\":{\"easeIn\":null}}]}],\"armed\":false}")},
      {"duplicate_key.json",
       bytes_of("{\"mode\":\"wifi\",\"channel\":6,\"group\":null,\"mode\":\"espnow\"}")},
      {"entries.json", bytes_of("[{\"id\":\"9e3779b97f4a7c15\",\"name\":\"Fire "
                                "poi\",\"fileName\":\"fire.lfshow\",\"showId\":\"12345678\",\"durationMs\":"
                                "180000,\"deviceCount\":3,\"hasAudio\":true,\"sizeBytes\":2500000,"
                                "\"importedAt\":1714000000000,\"lastOpenedAt\":0,\"source\":\"file\"}]")},
      {"entries_array.json",
       bytes_of("[[\"9e3779b97f4a7c15\",\"Fire\",\"f.lfshow\",\"0000abcd\",1,2,false,3,4]]")},
      {"show_id.json", bytes_of("\"0x+7\"")},
  };
}

// Improv RPC results as a prop notifies them: empty, one string, trailing bytes, ill-formed UTF-8,
// a string past its data, a wrong checksum.
Seeds improv_result_seeds() {
  // Command 3's answer: four strings (firmware, version, chip, device name) and its checksum.
  Bytes info{0x03, 0x00};
  for (std::string_view text : {"Stagehand", "1.4.2", "ESP32", "LF-Poi"}) {
    info.push_back(static_cast<std::uint8_t>(text.size()));
    info.insert(info.end(), text.begin(), text.end());
  }
  info[1] = static_cast<std::uint8_t>(info.size() - 2);
  std::uint8_t sum = 0;
  for (std::uint8_t b : info) sum = static_cast<std::uint8_t>(sum + b);
  info.push_back(sum);
  return std::vector<Seed>{
      {"device_info", info},
      {"bad_checksum", Bytes{0x01, 0x02, 0x01, 0x41, 0x46}},
      {"bad_utf8", Bytes{0x01, 0x03, 0x02, 0xFF, 0x7A, 0x7F}},
      {"empty", Bytes{0x01, 0x00, 0x01}},
      {"one_string_trailing", Bytes{0x01, 0x02, 0x01, 0x41, 0x45, 0x99}},
      {"string_past_data", Bytes{0x01, 0x02, 0x02, 0x41, 0x46}},
  };
}

// Authorization and Origin header values, and a network key in hexadecimal.
Seeds token_header_seeds() {
  return std::vector<Seed>{
      {"bearer", bytes_of("Bearer lf1.000102030405060708090a0b0c0deeff.ffeeddccbbaa99887766554433221100")},
      {"bearer-four-parts",
       bytes_of("Bearer lf1.000102030405060708090a0b0c0deeff.ffeeddccbbaa99887766554433221100.00")},
      {"bearer-mixed-case",
       bytes_of("  bEaReR\tLF1.000102030405060708090A0B0C0DEEFF.ffeeddccbbaa99887766554433221100\r\n")},
      {"bearer-short-nonce",
       bytes_of("Bearer lf1.00102030405060708090a0b0c0deeff.ffeeddccbbaa99887766554433221100")},
      {"key-hex", bytes_of(" 00112233445566778899AABBCCDDEEFF0123456789abcdef0f1e2d3c4b5a6978\n")},
      {"origin-https", bytes_of("https://192.168.4.1")},
      {"origin-port", bytes_of("http://10.0.0.7:8080/")},
      {"origin-user", bytes_of("http://user@lf-24a0c4.local")},
  };
}

// Requests to the simulated prop's HTTP API: method, target, header lines, an empty line, the body.
Seeds sim_http_seeds() {
  return std::vector<Seed>{
      {"delete_show",
       bytes_of(
           "DELETE\n"
           "/api/show\n"
           "Authorization: Bearer lf1.00000000000000000000000000000000.00000000000000000000000000000000\n"
           "\n")},
      {"get_frame", bytes_of("GET\n"
                             "/api/frame\n"
                             "\n")},
      {"get_info", bytes_of("GET\n"
                            "/api/info\n"
                            "\n")},
      {"get_status", bytes_of("GET\n"
                              "/\n"
                              "\n")},
      {"options_absolute", bytes_of("OPTIONS\n"
                                    "http://10.0.0.1/api/cmd?x\n"
                                    "x-lf-internal-target: /api/info\n"
                                    "\n")},
      {"post_cmd", bytes_of("POST\n"
                            "/api/cmd\n"
                            "Origin: http://192.168.4.1\n"
                            "\n"
                            "{\"cmd\":\"identify\",\"color\":\"#ff8000\",\"duration_ms\":70000}")},
      {"post_info_405", bytes_of("POST\n"
                                 "/api/info\n"
                                 "\n")},
      {"post_setup", bytes_of("POST\n"
                              "/setup\n"
                              "\n"
                              "ssid=My+Net%26Co&password=12345678&name=Stage%20Left")},
      {"put_config",
       bytes_of(
           "PUT\n"
           "/api/config\n"
           "content-length: 60\n"
           "\n"
           "{\"name\":\"x\",\"wifi\":[{\"ssid\":\"A\",\"password\":\"12345678\"}],\"led\":{\"count\":144}}")},
      {"put_firmware",
       bytes_of(
           "PUT\n"
           "/api/firmware?sha256=ef875a1705a5fdac206be996f4dc1f726ea6b68861eb741c37def7277f179e37&sig=00\n"
           "content-length: 4\n"
           "x-lf-signature: ab\n"
           "\n"
           "junk")},
      {"put_profile", bytes_of("PUT\n"
                               "/api/profile\n"
                               "\n"
                               "{\"schema\":1}")},
      {"put_show", bytes_of("PUT\n"
                            "/api/"
                            "show?sha256=ef875a1705a5fdac206be996f4dc1f726ea6b68861eb741c37def7277f179e37&"
                            "build_id=0x2a&force=1\n"
                            "content-length: 4\n"
                            "\n"
                            "junk")},
  };
}

// The remote-control messages: one of each kind, the array form, reordered keys, and texts the
// readers refuse.
Seeds remote_client_msg_seeds() {
  return std::vector<Seed>{
      {"hello.json",
       bytes_of("{\"t\":\"hello\",\"v\":1,\"clientId\":\"5e0b1c9d7a3f4e21\",\"name\":\"Stage left\","
                "\"nonce\":\"a3c1f0e8d2b74c5e96a0b1c2d3e4f506\",\"keyFp\":null,\"kx\":"
                "\"47fc581b97a9882edc09b6cf25d7ba8fd37a9566fc13f016d39c1759f236f720\"}")},
      {"hello_reordered.json",
       bytes_of("{\"kx\":\"47fc581b97a9882edc09b6cf25d7ba8fd37a9566fc13f016d39c1759f236f720\",\"nonce\":"
                "\"a3c1f0e8d2b74c5e96a0b1c2d3e4f506\",\"v\":1,\"name\":\"n\","
                "\"clientId\":\"c\",\"t\":\"hello\"}")},
      {"pair_array.json",
       bytes_of("[\"pair\",\"5f2ab97bdb993615f5a4c7cda1215ac93d8ec3e31610e7264c27420ac3e0bd57\"]")},
      {"auth_twice.json", bytes_of("{\"t\":\"auth\",\"proof\":\"p\",\"t\":\"auth\"}")},
      {"cmd.json",
       bytes_of("{\"t\":\"cmd\",\"seq\":18446744073709551615,\"body\":\"{\\\"cmd\\\":\\\"go\\\"}\","
                "\"tag\":\"3c4b78adf625436e\"}")},
      {"cmd_fraction.json", bytes_of("{\"t\":\"cmd\",\"seq\":1.5,\"body\":\"\",\"tag\":\"\"} x")},
  };
}

Seeds remote_server_msg_seeds() {
  return std::vector<Seed>{
      {"challenge.json",
       bytes_of("{\"t\":\"challenge\",\"v\":1,\"serverId\":\"a1b2c3d4\",\"name\":\"Main desk\","
                "\"nonce\":\"9f86d081884c7d659a2feaa0c55ad015\",\"keyed\":true,\"keyFp\":\"AB12-CD34\","
                "\"pairingOpen\":false,\"kx\":"
                "\"47fc581b97a9882edc09b6cf25d7ba8fd37a9566fc13f016d39c1759f236f720\"}")},
      {"welcome.json",
       bytes_of("{\"t\":\"welcome\",\"serverProof\":\"ef\",\"permissions\":[true,false],\"paired\":true}")},
      {"error.json", bytes_of("{\"t\":\"error\",\"code\":\"bad_code\",\"message\":\"wrong pairing code\"}")},
      {"state.json", bytes_of("{\"t\":\"state\",\"seq\":2,\"body\":\"{\\\"primary\\\":{\\\"name\\\":\\\"say "
                              "\\\\\\\"hi\\\\\\\"\\\"}}\",\"tag\":\"aa\"}")},
      {"ack_array.json", bytes_of("[\"ack\",3,\"{}\",\"bb\"]")},
  };
}

Seeds remote_command_seeds() {
  return std::vector<Seed>{
      {"go_extra.json", bytes_of("{\"cmd\":\"go\",\"on\":true}")},
      {"blackout.json", bytes_of("{\"on\":false,\"cmd\":\"blackout\"}")},
      {"brightness.json", bytes_of("{\"cmd\":\"brightness\",\"value\":0.25}")},
      {"brightness_text.json", bytes_of("{\"cmd\":\"brightness\",\"value\":\"1\"}")},
      {"array.json", bytes_of("[\"next\"]")},
      {"unknown.json", bytes_of("{\"cmd\":\"Go\"}")},
  };
}

Seeds remote_ack_body_seeds() {
  return std::vector<Seed>{
      {"ok.json", bytes_of("{\"cmdSeq\":7,\"ok\":true,\"error\":null,\"permissions\":{\"transport\":true,"
                           "\"setlist\":true,\"blackout\":true,\"brightness\":false}}")},
      {"forbidden.json", bytes_of("{\"cmdSeq\":8,\"ok\":false,\"error\":\"forbidden\",\"permissions\":{}}")},
      {"array.json", bytes_of("[1,false,\"bad command: x\",[]]")},
      {"short_array.json", bytes_of("[1,true,null]")},
  };
}

}  // namespace fuzz_seeds
