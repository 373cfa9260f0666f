// Show manifests for the jam target: jam sections in object and array form, sections without
// scenes or of the wrong kind, markers and plain sections, chains of follow actions, and numbers
// at the edges of their types.
#include "fuzz/tools/seeds.hpp"

namespace fuzz_seeds {

// No reader runs over these seeds, so the result never holds an error. Adjacent raw literals join
// with nothing between them: a space wanted in the JSON must stand inside a literal.
Seeds jam_seeds() {
  // In edges.json, 4294967295 is 2^32 - 1 and 18446744073709551615 is 2^64 - 1, the largest
  // unsigned 32-bit and 64-bit values, while 1e400 is beyond the largest double, about 1.8e308. In
  // follow_chain.json a bar lasts 60000 / 300 = 200 ms at one beat per bar, and the dip of 2000 ms
  // is longer than every scene, the longest being 500 ms. zero_bars.json gives a scene of 1000 ms
  // no bars, so its length cannot be divided by them.
  return std::vector<Seed>{
      {"array_form.json",
       bytes_of(
           R"({"jam": [90, 3, "1/4", 150, false, [["l", "L", "#102030", [0, 1, 4]]],)"
           R"( [["a", "A", "#e5484d", 0, 4000, 2, "random", 1, ["l"], 0.5], ["b", "B", "", 4000, 8000, 1]]]})")},
      {"edges.json",
       bytes_of(
           R"({"tempo": {"bpm": 1e-300, "beatsPerBar": 4294967295, "offsetMs": -1e308},)"
           R"( "markers": [{"t": 18446744073709551615}, {"t": 0, "endT": 1e400}],)"
           R"( "jam": {"bpm": 1e400, "dipMs": 4294967295, "scenes": [{"id": "x", "startMs": 4294967294,)"
           R"( "endMs": 4294967295, "bars": 4294967295, "follow": "next", "followAfter": 4294967295}]}})")},
      {"follow_chain.json",
       bytes_of(
           R"({"jam": {"bpm": 300, "beatsPerBar": 1, "quantize": "none", "dipMs": 2000, "resyncLoops": true,)"
           R"( "lanes": [{"id": "a", "slots": [0, 1]}, {"id": "b", "slots": [1, 3, 5]}, {"id": "", "slots": [2]}],)"
           R"( "scenes": [{"id": "1", "startMs": 0, "endMs": 500, "bars": 1, "follow": "next", "followAfter": 1},)"
           R"( {"id": "2", "startMs": 500, "endMs": 900, "bars": 1, "follow": {"random": null}, "followAfter": 1,)"
           R"( "lanes": ["b"]}, {"id": "3", "startMs": 900, "endMs": 1000, "bars": 1, "follow": "previous",)"
           R"( "followAfter": 1}, {"id": "4", "startMs": 0, "endMs": 1, "bars": 1, "follow": "stop",)"
           R"( "followAfter": 2}]}})")},
      {"jam_text.json", bytes_of(R"({"jam": "scenes", "markers": [{"t": 0}]})")},
      {"lanes_only.json",
       bytes_of(R"({"jam": {"lanes": [{"id": "l", "slots": [1]}]}, "tempo": {"bpm": 174}})")},
      {"markers.json",
       bytes_of(
           R"({"markers": [{"t": 16000, "label": "drop"}, {"t": 0, "label": "intro", "color": "#ff0000"},)"
           R"( {"t": 8000, "color": "red"}, {"t": 8900, "endT": 9000}], "tempo": {"bpm": 120, "offsetMs": 250}})")},
      {"sections.json", bytes_of(R"({"tempo": {"bpm": 140, "beatsPerBar": 7, "offsetMs": 3000}})")},
      {"zero_bars.json",
       bytes_of(R"({"jam": {"scenes": [{"id": "z", "startMs": 0, "endMs": 1000, "bars": 0}]}})")},
  };
}

}  // namespace fuzz_seeds
