// Writes a resource file holding one string list ('STR#') made from a text
// listing: one entry a line, "<index><tab><text>", indices from 1 in order,
// "#" lines and blank lines skipped.
//
//   MakeResourceFile <listing> <resource id> <resource name> <output file>
//
// The output is a classic resource fork image: a 256-byte header area (the
// offsets and lengths of the data and of the map, then zeros), the data area
// with the one resource (its length, then a 16-bit count and the entries as
// length-prefixed strings), and the map (a copy of the header, the type list
// with its reference list, the name list). Integers are big-endian.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void Put32(Bytes& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

void PutPascal(Bytes& out, const std::string& s) {
    if (s.size() > 255) throw std::runtime_error("text longer than 255 bytes: " + s);
    out.push_back(static_cast<unsigned char>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

std::vector<std::string> ReadListing(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> entries;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        std::string where = path + ":" + std::to_string(lineNo);
        if (tab == std::string::npos) throw std::runtime_error(where + ": no tab after the index");
        if (std::stoul(line.substr(0, tab)) != entries.size() + 1)
            throw std::runtime_error(where + ": indices must count up from 1");
        entries.push_back(line.substr(tab + 1));
    }
    if (entries.size() > 0xFFFF) throw std::runtime_error("too many entries");
    return entries;
}

Bytes StringListBody(const std::vector<std::string>& entries) {
    Bytes body;
    Put16(body, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) PutPascal(body, e);
    return body;
}

Bytes ResourceFork(const Bytes& body, int16_t id, const std::string& name) {
    constexpr uint32_t kDataOffset = 256;
    constexpr uint32_t kTypeListOffset = 28;  // from the map's start
    constexpr uint32_t kRefListOffset = 10;   // from the type list's start: count word + one type entry

    Bytes data;
    Put32(data, static_cast<uint32_t>(body.size()));
    data.insert(data.end(), body.begin(), body.end());

    Bytes header;
    const uint32_t mapOffset = kDataOffset + static_cast<uint32_t>(data.size());
    const uint32_t nameListOffset = kTypeListOffset + 2 + 8 + 12;
    const uint32_t mapLength = nameListOffset + 1 + static_cast<uint32_t>(name.size());
    Put32(header, kDataOffset);
    Put32(header, mapOffset);
    Put32(header, static_cast<uint32_t>(data.size()));
    Put32(header, mapLength);

    Bytes map(header);
    Put32(map, 0);  // next map, filled in by the host when loaded
    Put16(map, 0);  // file reference number
    Put16(map, 0);  // attributes
    Put16(map, kTypeListOffset);
    Put16(map, nameListOffset);
    Put16(map, 0);  // number of types - 1
    map.insert(map.end(), {'S', 'T', 'R', '#'});
    Put16(map, 0);  // number of resources of this type - 1
    Put16(map, kRefListOffset);
    Put16(map, static_cast<uint16_t>(id));
    Put16(map, 0);  // offset of the name in the name list
    Put32(map, 0);  // attributes (high byte) and the data offset (low 24 bits): the first resource
    Put32(map, 0);  // handle, filled in by the host when loaded
    PutPascal(map, name);

    Bytes fork(header);
    fork.resize(kDataOffset, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: MakeResourceFile <listing> <resource id> <resource name> <output file>\n";
        return 2;
    }
    try {
        auto entries = ReadListing(argv[1]);
        long id = std::stol(argv[2]);
        if (id < -32768 || id > 32767) throw std::runtime_error("resource id out of range");
        Bytes fork = ResourceFork(StringListBody(entries), static_cast<int16_t>(id), argv[3]);
        std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(fork.data()), static_cast<std::streamsize>(fork.size()));
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
    } catch (const std::exception& e) {
        std::cerr << "MakeResourceFile: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
