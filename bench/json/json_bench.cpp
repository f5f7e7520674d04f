// Parse, three path look-ups and serialize of a generated 2 MB reply shaped
// like a playlist-detail reply (1,000 tracks), against RapidJSON and
// nlohmann::json in the same run. Prints the time ratios at the end.
//
//   build/bench/json/json_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/json.h"

namespace {

const char* const kWords[] = {"\xE5\xA4\x9C\xE6\x9B\xB2", "Summer", "\xE6\x99\xB4\xE5\xA4\xA9", "Blue", "\xE6\xB5\xB7",
                              "Night Drive", "\xE6\x98\x9F\xE7\xA9\xBA", "Echo"};

std::string word(unsigned i) { return kWords[i % 8]; }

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

const std::string& reply() {
    static const std::string text = [] {
        std::string s = "{\"code\":200,\"relatedVideos\":null,\"playlist\":{\"id\":2884035,\"name\":\"" + word(0) +
                        " \\u699c\",\"coverImgId\":109951163472341280,\"userId\":1,\"createTime\":1404115136883" +
                        ",\"trackCount\":1000,\"description\":\"" + word(2) + "\\n" + word(3) +
                        "\",\"tags\":[\"pop\",\"rock\"],\"creator\":{\"nickname\":\"" + word(4) +
                        "\",\"userId\":1,\"avatarUrl\":\"https://p1.music.example.net/a.jpg\",\"vipType\":11}" +
                        ",\"tracks\":[";
        for (unsigned i = 0; i < 1000; ++i) s += (i ? "," : "") + track(i);
        s += "],\"trackIds\":[";
        for (unsigned i = 0; i < 1000; ++i)
            s += (i ? "," : "") + std::string("{\"id\":") + std::to_string(1800000000u + i * 37u) +
                 ",\"v\":" + std::to_string(i % 60) + ",\"t\":0,\"at\":" + std::to_string(1600000000000ULL + i) +
                 ",\"alg\":null,\"uid\":1,\"rcmdReason\":\"\",\"sc\":null,\"f\":null,\"sr\":null,\"dpr\":null}";
        s += "]},\"urls\":null,\"privileges\":[";
        for (unsigned i = 0; i < 1000; ++i) s += (i ? "," : "") + privilege(i);
        s += "],\"sharedPrivilege\":null,\"resEntrance\":null}";
        return s;
    }();
    return text;
}

// ---- parse ----

void kelvoParse(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        JsonDocument doc;
        bool ok = doc.parse(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void rapidjsonParse(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmannParse(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc.is_object());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- three look-ups: an id deep in the list, a nested name, a top-level count ----

void kelvoLookup(benchmark::State& state) {
    JsonDocument doc;
    doc.parse(reply());
    for (auto _ : state) {
        std::string id = doc.getText("playlist.tracks[500].id");
        std::string artist = doc.getText("playlist.tracks[999].ar[0].name");
        int count = doc.count("playlist.tracks");
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

void rapidjsonLookup(benchmark::State& state) {
    rapidjson::Document doc;
    doc.Parse(reply().c_str());
    for (auto _ : state) {
        const rapidjson::Value& tracks = doc["playlist"]["tracks"];
        std::string id = std::to_string(tracks[500]["id"].GetInt64());
        std::string artist = tracks[999]["ar"][0]["name"].GetString();
        int count = static_cast<int>(tracks.Size());
        benchmark::DoNotOptimize(id.size() + artist.size() + static_cast<std::size_t>(count));
    }
}

void nlohmannLookup(benchmark::State& state) {
    const nlohmann::json doc = nlohmann::json::parse(reply());
    for (auto _ : state) {
        const nlohmann::json& tracks = doc.at("playlist").at("tracks");
        std::string id = std::to_string(tracks.at(500).at("id").get<int64_t>());
        std::string artist = tracks.at(999).at("ar").at(0).at("name").get<std::string>();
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
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        std::string out(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(out.data());
    }
}

void nlohmannSerialize(benchmark::State& state) {
    const nlohmann::json doc = nlohmann::json::parse(reply());
    for (auto _ : state) {
        std::string out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(kelvoParse)->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(kelvoLookup)->Unit(benchmark::kNanosecond);
BENCHMARK(rapidjsonLookup)->Unit(benchmark::kNanosecond);
BENCHMARK(nlohmannLookup)->Unit(benchmark::kNanosecond);
BENCHMARK(kelvoSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjsonSerialize)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannSerialize)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One time per benchmark: the median when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
                times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
        }
    }
    void summary() const {
        std::printf("\nreply: %zu bytes, 1000 tracks\n", reply().size());
        std::printf("%-10s %14s %14s\n", "", "Kelvo/RapidJSON", "Kelvo/nlohmann");
        for (const char* what : {"Parse", "Lookup", "Serialize"}) {
            double k = at(std::string("kelvo") + what), r = at(std::string("rapidjson") + what),
                   n = at(std::string("nlohmann") + what);
            if (k > 0 && r > 0 && n > 0) std::printf("%-10s %14.2fx %14.2fx\n", what, k / r, k / n);
        }
    }

private:
    double at(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    JsonDocument check;
    if (!check.parse(reply()) || check.count("playlist.tracks") != 1000) {
        std::fprintf(stderr, "the generated reply does not parse\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    benchmark::Shutdown();
    return 0;
}
