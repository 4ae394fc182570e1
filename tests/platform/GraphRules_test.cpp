// SPDX-License-Identifier: GPL-3.0-or-later
// How the PipeWire backend reads its graph mirror: devices, transports,
// channel counts and which streams the tap may take over. No daemon needed.

#include "platform/hal/pipewire/GraphRules.h"

#include <gtest/gtest.h>

#include "platform/hal/HalTypes.h"

namespace hal::pipewire {
namespace {

// Checks the pure decision functions of the PipeWire backend against graphs built by hand, mostly
// as tables whose rows name the case they cover. Each row fills a GraphModel or a property map
// with just what the rule reads, calls the function and compares the verdict. Many rows exist for
// the order of precedence between sources or for incomplete and malformed input, so a changed rule
// usually shows as one named row failing.
struct TransportCase {
  const char* what;
  Properties node;
  // Empty when the node belongs to no device, which is different from a device that has no
  // properties.
  std::optional<Properties> device;
  std::uint32_t expected;
};

// HDMI is recognised from the node even when the device says pci, so it has to be tested before
// the bus. Otherwise the device's bus beats the node's. A bus that is present but unknown gives 0,
// while a node with no bus or api at all counts as virtual.
TEST(PipeWireGraphRules, TransportComesFromTheDeviceThenTheNodeAndDefaultsToVirtual) {
  const TransportCase cases[] = {
      {"bluetooth by api",
       {},
       Properties{{"device.api", "bluez5"}},
       kAudioDeviceTransportTypeBluetooth},
      {"bluetooth by bus",
       {},
       Properties{{"device.bus", "bluetooth"}},
       kAudioDeviceTransportTypeBluetooth},
      {"hdmi profile on a pci card",
       {{"device.profile.name", "hdmi-stereo-extra1"}},
       Properties{{"device.api", "alsa"}, {"device.bus", "pci"}},
       kAudioDeviceTransportTypeHDMI},
      {"hdmi in the node name",
       {{"node.name", "alsa_output.pci-0000_00_1f.3.hdmi-stereo"}},
       Properties{{"device.bus", "pci"}},
       kAudioDeviceTransportTypeHDMI},
      {"usb",
       {},
       Properties{{"device.api", "alsa"}, {"device.bus", "usb"}},
       kAudioDeviceTransportTypeUSB},
      {"onboard pci",
       {},
       Properties{{"device.api", "alsa"}, {"device.bus", "pci"}},
       kAudioDeviceTransportTypeBuiltIn},
      {"internal form factor",
       {},
       Properties{{"device.form-factor", "internal"}},
       kAudioDeviceTransportTypeBuiltIn},
      {"a bus we do not name",
       {},
       Properties{{"device.api", "alsa"}, {"device.bus", "firewire"}},
       0},
      {"the device wins over the node",
       {{"device.bus", "usb"}},
       Properties{{"device.bus", "pci"}},
       kAudioDeviceTransportTypeBuiltIn},
      {"the node's own bus without a device",
       {{"device.bus", "usb"}},
       std::nullopt,
       kAudioDeviceTransportTypeUSB},
      {"a null sink",
       {{"factory.name", "support.null-audio-sink"}},
       std::nullopt,
       kAudioDeviceTransportTypeVirtual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The function takes a pointer, null for no device; it points into the table row, which
    // outlives the call.
    EXPECT_EQ(transportCode(c.node, c.device ? &*c.device : nullptr), c.expected);
  }
}

TEST(PipeWireGraphRules, TheNameIsTheDescriptionElseTheNickElseTheNodeName) {
  EXPECT_EQ(
      displayName({{"node.description", "Speakers"}, {"node.nick", "spk"}, {"node.name", "s"}}),
      "Speakers");
  // An empty description counts as missing, so the nick is used.
  EXPECT_EQ(displayName({{"node.description", ""}, {"node.nick", "spk"}, {"node.name", "s"}}),
            "spk");
  EXPECT_EQ(displayName({{"node.name", "s"}}), "s");
  EXPECT_EQ(displayName({}), "");
}

// Sources are tried in order: a declared count, then the number of positions, then the input ports
// given as the second argument. With "6" declared and 2 ports the answer is 6.
TEST(PipeWireGraphRules, ChannelsComeFromTheFormatThePositionsOrTheInputPorts) {
  EXPECT_EQ(outputChannelCount({{"audio.channels", "6"}}, 2), 6u);
  // Brackets with spaces and a plain comma list are both accepted spellings of the positions.
  EXPECT_EQ(outputChannelCount({{"audio.position", "[ FL FR FC ]"}}, 2), 3u);
  EXPECT_EQ(outputChannelCount({{"audio.position", "FL,FR"}}, 0), 2u);
  // A count that is no number is skipped, not read as 0, so the 4 ports decide.
  EXPECT_EQ(outputChannelCount({{"audio.channels", "garbage"}}, 4), 4u);
  EXPECT_EQ(outputChannelCount({}, 0), 0u);

  // The second argument is the channel count already settled on; declared positions are used only
  // if there are exactly that many.
  EXPECT_EQ(outputPositions({{"audio.position", "[ FL FR ]"}}, 2),
            (std::vector<std::string>{"FL", "FR"}));
  // Positions that do not match the count give the usual layout.
  EXPECT_EQ(outputPositions({{"audio.position", "[ FL FR ]"}}, 1),
            std::vector<std::string>{"MONO"});
  EXPECT_EQ(outputPositions({}, 6).size(), 6u);
  // Auxiliary channels are numbered from zero, so the twelfth is AUX11.
  EXPECT_EQ(outputPositions({}, 12).back(), "AUX11");
}

// The last field of each record says that the node's info has arrived; it is true throughout, so
// only the properties decide here.
TEST(PipeWireGraphRules, OnlyPlainSinksWithoutOurMarkerAreDevicesAndNotThePulseStandIn) {
  NodeRecord sink{1, 10, {{"media.class", "Audio/Sink"}}, true};
  NodeRecord tap{2, 11, {{"media.class", "Audio/Sink/Virtual"}}, true};
  NodeRecord otherInstanceSink{
      3, 12, {{"media.class", "Audio/Sink"}, {"thrummer.instance", "7_x"}}, true};
  NodeRecord source{4, 13, {{"media.class", "Audio/Source"}}, true};
  // What pipewire-pulse adds while there is no other sink, and a sink a user
  // made with that name from a device of their own.
  NodeRecord dummy{5,
                   14,
                   {{"media.class", "Audio/Sink"},
                    {"node.name", "auto_null"},
                    {"factory.name", "support.null-audio-sink"},
                    {"node.description", "Dummy Output"}},
                   true};
  NodeRecord namedLikeIt{
      6,
      15,
      {{"media.class", "Audio/Sink"}, {"node.name", "auto_null"}, {"device.id", "40"}},
      true};
  EXPECT_TRUE(isOutputDevice(sink));
  // The media class must match in full: "Audio/Sink/Virtual" starts like a plain sink and is still
  // refused.
  EXPECT_FALSE(isOutputDevice(tap));
  // The marker alone rules a sink out, also when its value belongs to another running instance.
  EXPECT_FALSE(isOutputDevice(otherInstanceSink));
  EXPECT_FALSE(isOutputDevice(source));
  EXPECT_FALSE(isOutputDevice(dummy));
  EXPECT_TRUE(isOutputDevice(namedLikeIt));
}

TEST(PipeWireGraphRules, DefaultNodeNamesAreReadFromTheirJson) {
  EXPECT_EQ(defaultNodeName(R"({"name":"speakers"})"), "speakers");
  EXPECT_EQ(defaultNodeName(R"({ "name": "a b" })"), "a b");
  // Valid JSON is not enough: the name has to be a string, and anything else yields no value.
  EXPECT_FALSE(defaultNodeName(R"({"name":5})"));
  EXPECT_FALSE(defaultNodeName("speakers"));
  EXPECT_FALSE(defaultNodeName(""));
}

struct StreamCase {
  const char* what;
  Properties props;
  // False while the node's properties may still be incomplete; the verdict then has to wait.
  bool infoKnown;
  std::optional<std::uint64_t> clientPid;  // none: no client known
  StreamVerdict expected;
};

// Three verdicts are possible: move, leave, and undecided for a stream that cannot be judged until
// more of the graph arrives. Treating undecided as move could take over a stream of an excluded
// process.
TEST(PipeWireGraphRules, OnlyOtherApplicationsPlainPlaybackStreamsAreMoved) {
  const Properties stream{{"media.class", "Stream/Output/Audio"}, {"client.id", "40"}};
  // Works on a copy of the base stream, so no row sees another row's additions; an extra key that
  // already exists replaces the value.
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> extra) {
    Properties props = stream;
    for (const auto& [k, v] : extra) props[k] = v;
    return props;
  };
  const StreamCase cases[] = {
      {"another app's playback", stream, true, 100, StreamVerdict::move},
      {"our own process", stream, true, 42, StreamVerdict::leave},
      {"a capture stream",
       {{"media.class", "Stream/Input/Audio"}},
       true,
       100,
       StreamVerdict::leave},
      {"a sink", {{"media.class", "Audio/Sink"}}, true, 100, StreamVerdict::leave},
      {"a filter", with({{"node.link-group", "g"}}), true, 100, StreamVerdict::leave},
      {"must not be moved", with({{"node.dont-reconnect", "true"}}), true, 100,
       StreamVerdict::leave},
      {"not autoconnected", with({{"node.autoconnect", "false"}}), true, 100, StreamVerdict::leave},
      {"autoconnected", with({{"node.autoconnect", "true"}}), true, 100, StreamVerdict::move},
      {"another instance's stream", with({{"thrummer.instance", "1_a"}}), true, 100,
       StreamVerdict::leave},
      {"info not yet in", stream, false, 100, StreamVerdict::undecided},
      {"client not yet known", stream, true, std::nullopt, StreamVerdict::undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GraphModel graph;
    NodeRecord node{50, 500, c.props, c.infoKnown};
    graph.nodes[50] = node;
    // Client 40 is the one the base stream names in "client.id". Without the record the process
    // behind the stream is unknown and the excluded list cannot be applied.
    if (c.clientPid)
      graph.clients[40] =
          ClientRecord{40, {{"application.process.id", std::to_string(*c.clientPid)}}, true};
    // Process 42 is the excluded one: the row with pid 42 is left alone, while the same stream
    // with pid 100 is moved.
    EXPECT_EQ(classifyStream(graph, node, {42}), c.expected);
  }
}

// The graph holds no client 40, the same gap that makes a stream undecided above. With nothing to
// exclude the pid is not needed, and waiting for it would only delay the move.
TEST(PipeWireGraphRules, WithNoExcludedProcessTheClientNeedNotBeKnown) {
  GraphModel graph;
  NodeRecord node{50, 500, {{"media.class", "Stream/Output/Audio"}, {"client.id", "40"}}, true};
  EXPECT_EQ(classifyStream(graph, node, {}), StreamVerdict::move);
}

TEST(PipeWireGraphRules, TheApplicationListDecidesByTheNameTheStreamCarries) {
  using Props = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Props node;    // besides media.class and client.id
    Props client;  // none: the client's info has not arrived
    // Whether the client's info has arrived, apart from what it contains: known with no properties
    // means there is no name to find, unknown means one may still come.
    bool clientKnown;
    ApplicationFilter filter;
    StreamVerdict expected;
  };
  // The flag gives the list its sense: true leaves the listed applications out, false takes only
  // those listed.
  const ApplicationFilter leaveOutCall{{"voicecall"}, true};
  const ApplicationFilter onlyMusic{{"musicplayer"}, false};
  // Carries a binary name and a different display name; the list matches the binary, so
  // "voicecall" applies although the application calls itself "Voice Call".
  const Props callByBinary{{"application.process.binary", "voicecall"},
                           {"application.name", "Voice Call"}};
  // The rows fix the lookup order: the stream's own binary, then its own given name, then the
  // client's. In the bridge row the client's binary is "pipewire-pulse", and using it first would
  // hide the "voicecall" on the stream. A stream with no name at all is left alone under an
  // only-these list, because it cannot be on it.
  const Case cases[] = {
      {"no list: everything, client unknown", {}, {}, false, {}, StreamVerdict::move},
      {"left out by its program's name",
       callByBinary,
       {},
       true,
       leaveOutCall,
       StreamVerdict::leave},
      {"left out by the name it gives itself",
       {{"application.name", "voicecall"}},
       {},
       true,
       leaveOutCall,
       StreamVerdict::leave},
      {"the program's name wins over the given name",
       {{"application.process.binary", "musicplayer"}, {"application.name", "voicecall"}},
       {},
       true,
       leaveOutCall,
       StreamVerdict::move},
      {"another application is taken",
       {{"application.name", "music"}},
       {},
       true,
       leaveOutCall,
       StreamVerdict::move},
      {"the stream's words before its client's (a bridge speaks for many)",
       {{"application.name", "voicecall"}},
       {{"application.process.binary", "pipewire-pulse"}},
       true,
       leaveOutCall,
       StreamVerdict::leave},
      {"a name from the client alone",
       {},
       {{"application.process.binary", "voicecall"}},
       true,
       leaveOutCall,
       StreamVerdict::leave},
      {"the client's info still on its way", {}, {}, false, leaveOutCall, StreamVerdict::undecided},
      {"only these: listed",
       {{"application.process.binary", "musicplayer"}},
       {},
       true,
       onlyMusic,
       StreamVerdict::move},
      {"only these: not listed", callByBinary, {}, true, onlyMusic, StreamVerdict::leave},
      {"only these: no name at all", {}, {}, true, onlyMusic, StreamVerdict::leave},
      {"case matters: names are identifiers",
       {{"application.process.binary", "VoiceCall"}},
       {},
       true,
       leaveOutCall,
       StreamVerdict::move},
  };
  for (const auto& c : cases) {
    GraphModel graph;
    NodeRecord node{50, 500, {{"media.class", "Stream/Output/Audio"}, {"client.id", "40"}}, true};
    for (const auto& [key, value] : c.node) node.props[key] = value;
    // The client record is always present here, and only its info flag varies; the undecided row
    // therefore tests info that is late, not a missing client.
    ClientRecord client{40, {}, c.clientKnown};
    for (const auto& [key, value] : c.client) client.props[key] = value;
    graph.clients[40] = client;
    // The excluded process list is empty, so the application filter alone decides.
    EXPECT_EQ(classifyStream(graph, node, {}, c.filter), c.expected) << c.what;
  }
}

struct ClockCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;  // key, value
  std::uint32_t frames;
  std::uint32_t rate;
};

// Frame counts and rates fail differently: a frame count that is too large is cut to the maximum,
// but a rate out of range is dropped for the fallback. So a forced quantum of 100000 gives 8192
// and does not fall back to the ordinary 512. The values beyond 32 bits are chosen to look
// harmless if they wrapped: 4294967297 would become 1, and 4294991296 would become 24000.
TEST(PipeWireGraphRules, TheClockSettingsAreCheckedBeforeUse) {
  // The maximum and the two fallbacks are passed in by the caller; all three differ, so a result
  // shows which one was used.
  constexpr std::uint32_t kMaxFrames = 8192, kFrames = 1024, kRate = 48000;
  const ClockCase cases[] = {
      {"no settings", {}, kFrames, kRate},
      {"the defaults", {{"clock.quantum", "256"}, {"clock.rate", "44100"}}, 256, 44100},
      {"forced values win",
       {{"clock.quantum", "256"},
        {"clock.force-quantum", "64"},
        {"clock.rate", "44100"},
        {"clock.force-rate", "96000"}},
       64,
       96000},
      {"a forced 0 is no force",
       {{"clock.quantum", "512"},
        {"clock.force-quantum", "0"},
        {"clock.rate", "48000"},
        {"clock.force-rate", "0"}},
       512,
       48000},
      {"more frames than our streams take",
       {{"clock.force-quantum", "100000"}, {"clock.quantum", "512"}},
       kMaxFrames,
       kRate},
      {"beyond 32 bits",
       {{"clock.quantum", "4294967297"}, {"clock.rate", "4294991296"}},
       kMaxFrames,
       kRate},
      {"not whole numbers",
       {{"clock.quantum", "-256"}, {"clock.force-quantum", "1e3"}, {"clock.rate", "48k"}},
       kFrames,
       kRate},
      {"rates out of range",
       {{"clock.force-rate", "1"}, {"clock.rate", "10000000"}},
       kFrames,
       kRate},
      {"empty and JSON values",
       {{"clock.quantum", ""}, {"clock.rate", "{\"rate\":1}"}},
       kFrames,
       kRate},
  };
  for (const auto& c : cases) {
    GraphModel graph;
    // The settings record exists in every row, also in "no settings", where it is merely empty.
    graph.settings = MetadataRecord{};
    for (const auto& [key, value] : c.settings)
      graph.settings->entries[{0, key}] = MetadataValue{"", value};
    // Both functions read the same graph: each looks at its forced key first and ignores it when
    // it is 0 or unusable.
    EXPECT_EQ(bufferFrameSize(graph, kMaxFrames, kFrames), c.frames) << c.what;
    EXPECT_EQ(sampleRate(graph, kRate), c.rate) << c.what;
  }
}

TEST(PipeWireGraphRules, OnlyTheNamesOurTapsAreGivenCountAsOurs) {
  // The bare name, a dot with a number and an underscore with a number all count. The longest
  // number here is the largest 64-bit value.
  for (const char* name : {"thrummer.tap", "thrummer.tap.2", "thrummer.tap.17", "thrummer_tap_9",
                           "thrummer.tap.999999999999999", "thrummer.tap.18446744073709551615"})
    EXPECT_TRUE(isOurTapName(name)) << name;
  // A separator must be followed by digits and nothing else, and the match covers the whole name.
  // The last entry has one digit more than the largest 64-bit value and is refused.
  for (const char* name :
       {"", "headphones", "thrummer.tap.", "thrummer.tap.x", "thrummer.tapx", "thrummer.tap.2.3",
        "thrummer.capture", "thrummer_tap_", "xthrummer.tap", "thrummer.tap.184467440737095516150"})
    EXPECT_FALSE(isOurTapName(name)) << name;
  // Every name the backend gives its taps is one of them.
  for (std::uint64_t number :
       {std::uint64_t(1), std::uint64_t(999'999'999'999'999), ~std::uint64_t(0)})
    EXPECT_TRUE(isOurTapName(tapNodeName(number))) << number;
}

TEST(PipeWireGraphRules, TheTapShowsWhereItsSoundGoes) {
  EXPECT_EQ(tapDescription("Thrummer", "Speakers"), "Thrummer \u2192 Speakers");
  // Without a known sink the arrow is left out too, instead of pointing at nothing.
  EXPECT_EQ(tapDescription("Thrummer", ""), "Thrummer");
}

TEST(PipeWireGraphRules, AConfiguredDefaultNamingATapOfOursIsRecognised) {
  struct Row {
    const char* what;
    // The raw metadata value, normally JSON; no value means the key is not there at all.
    std::optional<std::string> value;
    bool ours;
  };
  // None of the tap names belongs to a node in the graph, so they are recognised by their form
  // alone, which is what makes a dead run's leftover detectable. A bare tap name that is not JSON
  // does not count.
  const Row rows[] = {
      {"not set", std::nullopt, false},
      {"a device", R"({ "name": "speakers" })", false},
      {"this run's tap", R"({ "name": "thrummer.tap.123456789012345" })", true},
      {"a dead run's tap", R"({"name":"thrummer.tap.42"})", true},
      {"an earlier version's tap", R"({"name":"thrummer.tap"})", true},
      {"a live marked node by another name", R"({"name":"elsewhere"})", true},
      {"not JSON", "thrummer.tap", false},
  };
  for (const Row& row : rows) {
    GraphModel graph;
    graph.defaults = MetadataRecord{};
    // The one live node: its name has nothing of a tap, so only the marker can identify it,
    // through a lookup of the configured name in the graph.
    graph.nodes[60] =
        NodeRecord{60, 7060, {{"node.name", "elsewhere"}, {"thrummer.instance", "x"}}, true};
    if (row.value)
      graph.defaults->entries[{0, "default.configured.audio.sink"}] =
          MetadataValue{"Spa:String:JSON", *row.value};
    // The defaults record is always set, so the "not set" row tests a missing key and not missing
    // metadata.
    EXPECT_EQ(configuredSinkIsOurs(graph), row.ours) << row.what;
  }
}

}  // namespace
}  // namespace hal::pipewire
