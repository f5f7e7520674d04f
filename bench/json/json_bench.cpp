// Parse, three path look-ups and serialize of a generated 2 MB reply shaped
// like a playlist-detail reply (1,000 tracks), against RapidJSON,
// nlohmann::json and simdjson's DOM parser (the fastest of the field) in the
// same run. Prints the time ratios at the end.
//
// Every parser is measured warm: each parses into memory that earlier
// parses of the same reply already used (a reused parser or allocator where
// the library has one, the heap's free memory otherwise), after three
// untimed parses. A parse into fresh pages costs page faults that swing with
// the allocator's state, not with the parser.
//
//   build/bench/json/json_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <vector>

#include "foundation/json.h"

namespace {

// The eight words every generated name is built from. Several are multi-byte UTF-8 byte sequences
// and the others plain ASCII, so each parser handles both kinds of string content.
const char* const kWords[] = {"\xE5\xA4\x9C\xE6\x9B\xB2", "Summer", "\xE6\x99\xB4\xE5\xA4\xA9", "Blue", "\xE6\xB5\xB7",
                              "Night Drive", "\xE6\x98\x9F\xE7\xA9\xBA", "Echo"};

// Wraps any index onto the eight words with i % 8, so callers can pass derived values such as i /
// 3 or i + 5 without a bound check; word(13) is kWords[5].
std::string word(unsigned i) { return kWords[i % 8]; }

// One quality object. The expression i * 7919 % 9000000 groups as (i * 7919) % 9000000, so for i =
// 2 the size is 3,000,000 + 15,838 = 3,015,838. vd is a negative decimal, -(i % 30000).0, so the
// reply holds floating-point numbers as well as integers.
std::string quality(unsigned i, unsigned br) {
    return "{\"br\":" + std::to_string(br) + ",\"fid\":0,\"size\":" + std::to_string(3000000 + i * 7919 % 9000000) +
           ",\"vd\":-" + std::to_string(i % 30000) + ".0,\"sr\":44100}";
}

std::string track(unsigned i) {
    std::string id = std::to_string(1800000000u + i * 37u);
    std::string t = "{\"name\":\"" + word(i) + " " + word(i / 3) + " (Live " + std::to_string(i) + ")\",\"id\":" + id +
                    ",\"pst\":0,\"t\":0,\"ar\":[{\"id\":" + std::to_string(12000 + i % 977) + ",\"name\":\"" +
                    word(i / 7) + " " + word(i + 1) + "\",\"tns\":[],\"alias\":[]},{\"id\":" +
                    std::to_string(33000 + i % 311) + ",\"name\":\"" + word(i + 5) + "\",\"tns\":[],\"alias\":[]}]" +
                    ",\"alia\":[\"" + word(i + 2) + "\"],\"pop\":" + std::to_string(i % 101) +
                    ",\"st\":0,\"rt\":\"\",\"fee\":8,\"v\":" + std::to_string(i % 60) + ",\"crbt\":null,\"cf\":\"\"" +
                    ",\"al\":{\"id\":" + std::to_string(150000000 + i * 13) + ",\"name\":\"" + word(i + 3) +
                    "\",\"picUrl\":\"https://p1.music.example.net/" + std::string(22, char('a' + i % 26)) + "==/10" +
                    std::to_string(9000000000000000ULL + i) + ".jpg\",\"tns\":[],\"pic_str\":\"10" +
                    std::to_string(9000000000000000ULL + i) + "\",\"pic\":10" + std::to_string(9000000000000000ULL + i) +
                    "},\"dt\":" + std::to_string(180000 + i * 131 % 120000) + ",\"h\":" + quality(i, 320000) +
                    ",\"m\":" + quality(i + 1, 192000) + ",\"l\":" + quality(i + 2, 128000) +
                    ",\"sq\":" + quality(i + 3, 999000) + ",\"hr\":null,\"a\":null,\"cd\":\"01\",\"no\":" +
                    std::to_string(i % 12 + 1) + ",\"rtUrl\":null,\"ftype\":0,\"rtUrls\":[],\"djId\":0,\"copyright\":1" +
                    ",\"s_id\":0,\"mark\":" + std::to_string(8192 + i) + ",\"originCoverType\":" + std::to_string(i % 3) +
                    ",\"originSongSimpleData\":null,\"tagPicList\":null,\"resourceState\":true,\"version\":" +
                    std::to_string(i % 20) + ",\"songJumpInfo\":null,\"entertainmentTags\":null,\"awardTags\":null" +
                    ",\"single\":0,\"noCopyrightRcmd\":null,\"mst\":9,\"cp\":" + std::to_string(7001 + i % 50) +
                    ",\"mv\":" + std::to_string(i % 5 == 0 ? 5400000 + i : 0) + ",\"rtype\":0,\"rurl\":null" +
                    ",\"publishTime\":" + std::to_string(1500000000000ULL + i * 86400000ULL) +
                    ",\"tns\":[\"" + word(i + 4) + "\"],\"copyrightId\":" + std::to_string(7001 + i % 90) +
                    ",\"transNames\":[\"" + word(i + 1) + " " + word(i + 2) + "\",\"" + word(i + 3) + "\"]" +
                    ",\"videoInfo\":{\"moreThanOne\":false,\"video\":null},\"lyric\":\"\\u4f5c\\u8bcd : " + word(i) +
                    "\\n\\u4f5c\\u66f2 : " + word(i + 6) + "\"}";
    return t;
}

// One privilege entry for track i, with the id formula of track(i). Only id and flag vary; every
// other field is the same in all 1,000 entries.
std::string privilege(unsigned i) {
    return "{\"id\":" + std::to_string(1800000000u + i * 37u) +
           ",\"fee\":8,\"payed\":0,\"st\":0,\"pl\":128000,\"dl\":0,\"sp\":7,\"cp\":1,\"subp\":1,\"cs\":false,\"maxbr\":999000" +
           ",\"fl\":128000,\"toast\":false,\"flag\":" + std::to_string(i % 300) +
           ",\"preSell\":false,\"playMaxbr\":999000,\"downloadMaxbr\":999000,\"maxBrLevel\":\"lossless\"" +
           ",\"playMaxBrLevel\":\"lossless\",\"downloadMaxBrLevel\":\"lossless\",\"plLevel\":\"standard\"" +
           ",\"dlLevel\":\"none\",\"flLevel\":\"standard\",\"rscl\":null,\"freeTrialPrivilege\":{\"resConsumable\":false" +
           ",\"userConsumable\":false,\"listenType\":null},\"chargeInfoList\":[{\"rate\":128000,\"chargeUrl\":null" +
           ",\"chargeMessage\":null,\"chargeType\":0},{\"rate\":320000,\"chargeUrl\":null,\"chargeMessage\":null" +
           ",\"chargeType\":1}]}";
}

// The text is built once, on the first call, in a function-local static, so every benchmark and
// the check in main see the same bytes. Generation also stays outside every timed loop. Layout: a
// playlist object holding 1,000 tracks and 1,000 trackIds, then 1,000 privileges at the top level.
const std::string& reply() {
    static const std::string text = [] {
        std::string s = "{\"code\":200,\"relatedVideos\":null,\"playlist\":{\"id\":2884035,\"name\":\"" + word(0) +
                        " \\u699c\",\"coverImgId\":109951163472341280,\"userId\":1,\"createTime\":1404115136883" +
                        ",\"trackCount\":1000,\"description\":\"" + word(2) + "\\n" + word(3) +
                        "\",\"tags\":[\"pop\",\"rock\"],\"creator\":{\"nickname\":\"" + word(4) +
                        "\",\"userId\":1,\"avatarUrl\":\"https://p1.music.example.net/a.jpg\",\"vipType\":11}" +
                        ",\"tracks\":[";
        // A comma goes before every element except the first; the same pattern is used for
        // trackIds and privileges.
        for (unsigned i = 0; i < 1000; ++i) s += (i ? "," : "") + track(i);
        s += "],\"trackIds\":[";
        for (unsigned i = 0; i < 1000; ++i)
            s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(1800000000u + i * 37u) +
                 ",\"v\":" + std::to_string(i % 60) + ",\"t\":0,\"at\":" + std::to_string(1600000000000ULL + i) +
                 ",\"alg\":null,\"uid\":1,\"rcmdReason\":\"\",\"sc\":null,\"f\":null,\"sr\":null,\"dpr\":null}";
        // Closes trackIds and the playlist object, then opens the top-level privileges array.
        s += "]},\"urls\":null,\"privileges\":[";
        for (unsigned i = 0; i < 1000; ++i) s += (i ? "," : "") + privilege(i);
        // Closes privileges and the root object. main counts playlist.tracks to confirm the result
        // parses.
        s += "],\"sharedPrivilege\":null,\"resEntrance\":null}";
        return s;
    }();
    return text;
}

// ---- parse ----

constexpr int kWarmUps = 3;

// A new document each time, from the heap's free memory (the last one's).
void kelvoParse(benchmark::State& state) {
    const std::string& text = reply();
    // Each warm-up document is destroyed at once, so the first timed document gets the memory it
    // just released.
    for (int i = 0; i < kWarmUps; ++i) benchmark::DoNotOptimize(JsonDocument().parse(text));
    for (auto _ : state) {
        JsonDocument doc;
        // doc is destroyed at the end of each iteration, so freeing the document is inside the
        // timed loop, as it is for nlohmann below.
        bool ok = doc.parse(text);
        benchmark::DoNotOptimize(ok);
    }
    // Bytes processed are iterations times the reply size, so Google Benchmark also reports
    // throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A new document each time in one reused memory pool (RapidJSON's own way
// of parsing often; its default pool would take fresh chunks from the heap
// for every document).
void rapidjsonParse(benchmark::State& state) {
    const std::string& text = reply();
    // Static, so it is sized once per process and reused across all nine repetitions. A sizing
    // parse with the default allocator measures how much pool memory one document uses, and the
    // buffer is twice that as headroom.
    static std::vector<char> buffer = [&] {
        rapidjson::Document sizing;
        sizing.Parse(text.c_str(), text.size());
        return std::vector<char>(sizing.GetAllocator().Size() * 2);
    }();
    // The pool is built over the static buffer on each run, so the buffer must outlive every
    // document parsed here.
    rapidjson::MemoryPoolAllocator<> pool(buffer.data(), buffer.size());
    auto parseOnce = [&] {
        // Clear before each parse rewinds the pool to the start of the buffer. Without it, the
        // pool would grow with each document. The previous document is already gone by then,
        // because doc dies when the lambda returns.
        pool.Clear();
        rapidjson::Document doc(&pool);
        doc.Parse(text.c_str(), text.size());
        // Returns only the error flag. Passing it to DoNotOptimize keeps the parse from being
        // optimised away.
        return doc.HasParseError();
    };
    for (int i = 0; i < kWarmUps; ++i) parseOnce();
    for (auto _ : state) benchmark::DoNotOptimize(parseOnce());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmannParse(benchmark::State& state) {
    const std::string& text = reply();
    for (int i = 0; i < kWarmUps; ++i) benchmark::DoNotOptimize(nlohmann::json::parse(text).is_object());
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc.is_object());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One reused parser, as simdjson is meant to be used.
void simdjsonParse(benchmark::State& state) {
    // The copy into a padded_string is made once, outside the timed loop. simdjson needs padding
    // past the end of its input.
    const simdjson::padded_string text(reply());
    // One parser for warm-ups and iterations alike, so the buffers it sizes on the first parse are
    // reused. Each parse replaces the previous document.
    simdjson::dom::parser parser;
    for (int i = 0; i < kWarmUps; ++i) benchmark::DoNotOptimize(parser.parse(text).error());
    for (auto _ : state) {
        auto doc = parser.parse(text);
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- three look-ups: an id deep in the list, a nested name, a top-level count ----

void kelvoLookup(benchmark::State& state) {
    // Parsed once outside the loop, so only the look-ups are timed. The parse result is not
    // checked here, because main has already checked the reply.
    JsonDocument doc;
    doc.parse(reply());
    for (auto _ : state) {
        // The id comes back as text. The other libraries read it as int64 and call std::to_string,
        // so all four produce a string. Track 500's id is 1,800,000,000 + 37 × 500 =
        // 1,800,018,500.
        std::string id = doc.getText("playlist.tracks[500].id");
        // Track 999 is the last one. Its first artist's name is word(999 / 7) + " " + word(1000),
        // that is kWords[6] followed by kWords[0].
        std::string artist = doc.getText("playlist.tracks[999].ar[0].name");
        int count = doc.count("playlist.tracks");
        // All three results feed one value given to DoNotOptimize, so none of the look-ups can be
        // dropped.
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

void rapidjsonLookup(benchmark::State& state) {
    rapidjson::Document doc;
    doc.Parse(reply().c_str());
    for (auto _ : state) {
        // playlist and tracks are looked up again in each iteration, as in the other libraries, so
        // the member searches are timed too.
        const rapidjson::Value& tracks = doc["playlist"]["tracks"];
        std::string id = std::to_string(tracks[500]["id"].GetInt64());
        std::string artist = tracks[999]["ar"][0]["name"].GetString();
        int count = static_cast<int>(tracks.Size());
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

void nlohmannLookup(benchmark::State& state) {
    // The document is const, so at() is used. It throws on a missing key or index, where non-const
    // operator[] would insert one.
    const nlohmann::json doc = nlohmann::json::parse(reply());
    for (auto _ : state) {
        const nlohmann::json& tracks = doc.at("playlist").at("tracks");
        std::string id = std::to_string(tracks.at(500).at("id").get<int64_t>());
        std::string artist = tracks.at(999).at("ar").at(0).at("name").get<std::string>();
        int count = static_cast<int>(tracks.size());
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

void simdjsonLookup(benchmark::State& state) {
    const simdjson::padded_string text(reply());
    simdjson::dom::parser parser;
    // The element points into the parser's memory, so parser must stay alive and must not parse
    // again while the loop runs.
    simdjson::dom::element doc = parser.parse(text);
    for (auto _ : state) {
        simdjson::dom::array tracks = doc["playlist"]["tracks"].get_array();
        std::string id = std::to_string(int64_t(tracks.at(500)["id"].get_int64()));
        // get_string gives a view into parser memory. Copying it into a std::string makes the
        // result match the other libraries'.
        std::string artist(std::string_view(tracks.at(999)["ar"].at(0)["name"].get_string()));
        int count = static_cast<int>(tracks.size());
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

// ---- serialize (compact) ----

void kelvoSerialize(benchmark::State& state) {
    JsonDocument doc;
    doc.parse(reply());
    for (auto _ : state) {
        std::string out = doc.toJson();
        benchmark::DoNotOptimize(out.data());
    }
}

void rapidjsonSerialize(benchmark::State& state) {
    rapidjson::Document doc;
    doc.Parse(reply().c_str());
    for (auto _ : state) {
        // A new buffer and writer in each iteration, so growing the output is timed, as it is in
        // dump() and toJson.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        // The copy into a std::string gives every library the same kind of result, and that copy
        // is timed.
        std::string out(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(out.data());
    }
}

void nlohmannSerialize(benchmark::State& state) {
    const nlohmann::json doc = nlohmann::json::parse(reply());
    for (auto _ : state) {
        // dump() with no indent argument produces compact output.
        std::string out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
}

// Nine repetitions each, interleaved at random with the others' (see main);
// the ratios use each benchmark's fastest repetition, the one least disturbed
// by whatever else the machine runs.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// Registers a benchmark with nine repetitions and reports only the aggregates. It adds a "min"
// statistic computed by fastest, and RatioReporter reads that statistic.
#define KELVO_JSON_BENCHMARK(name, unit) \
    BENCHMARK(name)->Unit(unit)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest)

KELVO_JSON_BENCHMARK(kelvoParse, benchmark::kMillisecond);
KELVO_JSON_BENCHMARK(rapidjsonParse, benchmark::kMillisecond);
KELVO_JSON_BENCHMARK(nlohmannParse, benchmark::kMillisecond);
KELVO_JSON_BENCHMARK(simdjsonParse, benchmark::kMillisecond);
// Look-ups are shown in nanoseconds and the others in milliseconds. Both sides of a ratio are
// computed the same way, so the display unit does not enter it.
KELVO_JSON_BENCHMARK(kelvoLookup, benchmark::kNanosecond);
KELVO_JSON_BENCHMARK(rapidjsonLookup, benchmark::kNanosecond);
KELVO_JSON_BENCHMARK(nlohmannLookup, benchmark::kNanosecond);
KELVO_JSON_BENCHMARK(simdjsonLookup, benchmark::kNanosecond);
KELVO_JSON_BENCHMARK(kelvoSerialize, benchmark::kMillisecond);
KELVO_JSON_BENCHMARK(rapidjsonSerialize, benchmark::kMillisecond);
KELVO_JSON_BENCHMARK(nlohmannSerialize, benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The base class prints first, so console output stays as usual. Then one time per function
    // name is stored; with interleaving, benchmarks may report in any order.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One time per benchmark: the fastest repetition (or the one run).
        for (const Run& r : runs) {
            // Single iteration runs are kept only when there is one repetition. With nine
            // repetitions, only the "min" aggregate is stored, and per-repetition runs are
            // skipped.
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
                times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
        }
    }
    // Each cell is Kelvo's time divided by the peer's. For example, 0.500x means Kelvo takes half
    // the peer's time. A dash appears where either time is missing. That is every Serialize cell
    // for simdjson, since no simdjsonSerialize is registered, and any benchmark left out by a
    // filter.
    void summary() const {
        std::printf("\nreply: %zu bytes, 1000 tracks; every parser warm (parses into memory earlier parses used, "
                    "after %d untimed ones); fastest of the repetitions\n",
                    reply().size(), kWarmUps);
        std::printf("%-10s %16s %16s %16s\n", "", "Kelvo/RapidJSON", "Kelvo/nlohmann", "Kelvo/simdjson");
        // Row and peer names are joined into benchmark names, such as "kelvo" + "Parse" =
        // "kelvoParse". A renamed benchmark function therefore shows up as a dash, not as an
        // error.
        for (const char* what : {"Parse", "Lookup", "Serialize"}) {
            double k = at(std::string("kelvo") + what);
            std::printf("%-10s", what);
            for (const char* peer : {"rapidjson", "nlohmann", "simdjson"}) {
                double p = at(std::string(peer) + what);
                if (k > 0 && p > 0) std::printf(" %15.3fx", k / p);
                else std::printf(" %16s", "-");
            }
            std::printf("\n");
        }
    }

private:
    // A missing name gives 0, which the loop in summary treats as absent.
    double at(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions interleaved, so that a busy moment of the machine falls on
    // every library alike (a flag given on the command line still wins).
    std::vector<char*> args(argv, argv + argc);
    // A writable array, because Initialize takes non-const char** and may remove the flags it
    // recognises. It goes right after the program name, ahead of any user flags.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    // Initialize updates count as it consumes flags.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    JsonDocument check;
    // Before any timing, the generated reply must parse and hold 1,000 tracks, so a broken
    // generator fails loudly instead of having its early parse error timed.
    if (!check.parse(reply()) || check.count("playlist.tracks") != 1000) {
        std::fprintf(stderr, "the generated reply does not parse\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed after all runs, once every benchmark's time has arrived.
    reporter.summary();
    benchmark::Shutdown();
    return 0;
}
