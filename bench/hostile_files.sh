#!/usr/bin/env bash
# Makes large hostile files under a scratch folder (never in the repository) and runs diag on
# each, printing the wall time, the peak resident memory of diag and its workers, and diag's
# last line. STEP files are read with the built-in engine.
# Usage: bench/hostile_files.sh DIAG [SCRATCH [FILE...]]   (default scratch: /tmp/quorlin-hostile;
# default files: all of those below)
# The files are made once and kept, so two diag builds can be compared on the same files.
set -euo pipefail

diag=$(realpath "$1")
scratch=${2:-/tmp/quorlin-hostile}
mkdir -p "$scratch"
cd "$scratch"

# A small generator, so the gigabytes are written at disk speed.
cat >make_hostile.cpp <<'CPP'
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A height field on a grid, as binary STL records or OBJ lines.
static float height(std::uint64_t i, std::uint64_t j) {
    return static_cast<float>(std::sin(i * 0.01) * std::cos(j * 0.013));
}

static void binary_stl(const char* path, std::uint32_t count) {
    std::FILE* f = std::fopen(path, "wb");
    char header[80] = "hostile: binary STL whose count matches its length";
    std::fwrite(header, 1, 80, f);
    std::fwrite(&count, 4, 1, f);
    const std::uint64_t side = static_cast<std::uint64_t>(std::sqrt(count / 2.0)) + 1;
    std::vector<char> record(50, 0);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t cell = k / 2, i = cell % side, j = cell / side;
        const bool upper = k % 2;
        const std::uint64_t corners[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}},
                                                {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
        float v[9];
        for (int c = 0; c < 3; ++c) {
            const auto [x, y] = std::pair{corners[upper][c][0], corners[upper][c][1]};
            v[3 * c] = static_cast<float>(x);
            v[3 * c + 1] = static_cast<float>(y);
            v[3 * c + 2] = height(x, y);
        }
        std::memcpy(record.data() + 12, v, 36);
        std::fwrite(record.data(), 1, 50, f);
    }
    std::fclose(f);
}

static void grid_obj(const char* path, std::uint64_t side) {
    std::FILE* f = std::fopen(path, "wb");
    for (std::uint64_t j = 0; j <= side; ++j)
        for (std::uint64_t i = 0; i <= side; ++i)
            std::fprintf(f, "v %llu %llu %.6f\n", (unsigned long long)i, (unsigned long long)j,
                         height(i, j));
    const auto at = [&](std::uint64_t i, std::uint64_t j) { return j * (side + 1) + i + 1; };
    for (std::uint64_t j = 0; j < side; ++j)
        for (std::uint64_t i = 0; i < side; ++i) {
            std::fprintf(f, "f %llu %llu %llu\n", (unsigned long long)at(i, j),
                         (unsigned long long)at(i + 1, j), (unsigned long long)at(i + 1, j + 1));
            std::fprintf(f, "f %llu %llu %llu\n", (unsigned long long)at(i, j),
                         (unsigned long long)at(i + 1, j + 1), (unsigned long long)at(i, j + 1));
        }
    std::fclose(f);
}

// A thousand vertices on a circle and one face line naming them round and round.
static void giant_face_obj(const char* path, std::uint64_t bytes) {
    std::FILE* f = std::fopen(path, "wb");
    constexpr int N = 1000;
    for (int k = 0; k < N; ++k)
        std::fprintf(f, "v %.6f %.6f 0\n", std::cos(k * 2 * M_PI / N), std::sin(k * 2 * M_PI / N));
    std::string line = "f";
    for (std::uint64_t k = 0; line.size() < bytes; ++k) line += " " + std::to_string(k % N + 1);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// A triangle, then a group line per line: parts that never get a face.
static void group_lines_obj(const char* path, std::uint64_t lines) {
    std::FILE* f = std::fopen(path, "wb");
    std::fputs("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", f);
    for (std::uint64_t k = 0; k < lines; ++k) std::fputs("g\n", f);
    std::fclose(f);
}

// Materials of distinct colours, and a face in each, in turn.
static void many_materials_obj(const char* path, const char* mtl_path, int materials) {
    std::FILE* mtl = std::fopen(mtl_path, "wb");
    for (int k = 0; k < materials; ++k)
        std::fprintf(mtl, "newmtl m%d\nKd %.7f 0.5 0.5\n", k, k / double(materials));
    std::fclose(mtl);
    std::FILE* f = std::fopen(path, "wb");
    std::fprintf(f, "mtllib %s\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", mtl_path);
    for (int k = 0; k < materials; ++k) std::fprintf(f, "usemtl m%d\nf 1 2 3\n", k);
    std::fclose(f);
}

// STEP: one face on the plane z = 0 in an open shell, bounded by POLY_LOOPs (the first one the
// outer bound), each loop a list of (x, y) corners.
using Loop = std::vector<std::pair<double, double>>;

static void plane_face_step(const char* path, const std::vector<Loop>& loops) {
    std::FILE* f = std::fopen(path, "wb");
    std::fputs("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('hostile','',(''),(''),'','','');\nFILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\n"
               "ENDSEC;\nDATA;\n",
               f);
    std::uint64_t id = 1;
    std::vector<std::uint64_t> bounds;
    std::string list;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const std::uint64_t first = id;
        for (const auto& [x, y] : loops[l])
            std::fprintf(f, "#%llu=CARTESIAN_POINT('',(%.9g,%.9g,0.));\n", (unsigned long long)id++, x,
                         y);
        list = "(";
        for (std::uint64_t p = first; p < id; ++p)
            list += (p == first ? "#" : ",#") + std::to_string(p);
        std::fprintf(f, "#%llu=POLY_LOOP('',%s));\n", (unsigned long long)id++, list.c_str());
        std::fprintf(f, "#%llu=%s('',#%llu,.T.);\n", (unsigned long long)id,
                     l == 0 ? "FACE_OUTER_BOUND" : "FACE_BOUND", (unsigned long long)(id - 1));
        bounds.push_back(id++);
    }
    std::fprintf(f, "#%llu=CARTESIAN_POINT('',(0.,0.,0.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=DIRECTION('',(0.,0.,1.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=DIRECTION('',(1.,0.,0.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=AXIS2_PLACEMENT_3D('',#%llu,#%llu,#%llu);\n", (unsigned long long)id,
                 (unsigned long long)(id - 3), (unsigned long long)(id - 2),
                 (unsigned long long)(id - 1));
    ++id;
    std::fprintf(f, "#%llu=PLANE('',#%llu);\n", (unsigned long long)id, (unsigned long long)(id - 1));
    ++id;
    list = "(";
    for (std::size_t b = 0; b < bounds.size(); ++b)
        list += (b ? ",#" : "#") + std::to_string(bounds[b]);
    std::fprintf(f, "#%llu=ADVANCED_FACE('',%s),#%llu,.T.);\n", (unsigned long long)id,
                 list.c_str(), (unsigned long long)(id - 1));
    ++id;
    std::fprintf(f, "#%llu=OPEN_SHELL('',(#%llu));\nENDSEC;\nEND-ISO-10303-21;\n",
                 (unsigned long long)id, (unsigned long long)(id - 1));
    std::fclose(f);
}

// A loop whose every side runs corner to corner across its box: the even corners near (0, 0),
// the odd ones near (100, 100), each a hair from the last.
static void zigzag_step(const char* path, std::size_t points) {
    Loop loop;
    for (std::size_t k = 0; k < points; ++k) {
        const double t = 0.1 * static_cast<double>(k) / static_cast<double>(points);
        loop.push_back(k % 2 ? std::pair{100.0 - t, 100.0} : std::pair{t, 0.0});
    }
    plane_face_step(path, {loop});
}

// A star: corners round a circle, every other one pulled in to a tenth of the radius.
static void star_step(const char* path, std::size_t points) {
    Loop loop;
    for (std::size_t k = 0; k < points; ++k) {
        const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(points);
        const double radius = k % 2 ? 10.0 : 100.0;
        loop.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    plane_face_step(path, {loop});
}

// A plate with a grid of square holes, `columns` by `rows`, each half a unit wide, a unit apart.
static void square_holes_step(const char* path, std::size_t columns, std::size_t rows) {
    const double w = static_cast<double>(columns) + 1, h = static_cast<double>(rows) + 1;
    std::vector<Loop> loops{{{0, 0}, {w, 0}, {w, h}, {0, h}}};
    for (std::size_t j = 0; j < rows; ++j) {
        for (std::size_t i = 0; i < columns; ++i) {
            const double x = static_cast<double>(i) + 0.75, y = static_cast<double>(j) + 0.75;
            loops.push_back({{x, y}, {x, y + 0.5}, {x + 0.5, y + 0.5}, {x + 0.5, y}});
        }
    }
    plane_face_step(path, loops);
}

int main(int argc, char** argv) {
    const std::string what = argv[1];
    if (what == "binary_stl") binary_stl(argv[2], std::stoul(argv[3]));
    if (what == "grid_obj") grid_obj(argv[2], std::stoull(argv[3]));
    if (what == "giant_face_obj") giant_face_obj(argv[2], std::stoull(argv[3]));
    if (what == "group_lines_obj") group_lines_obj(argv[2], std::stoull(argv[3]));
    if (what == "many_materials_obj") many_materials_obj(argv[2], argv[3], std::stoi(argv[4]));
    if (what == "zigzag_step") zigzag_step(argv[2], std::stoull(argv[3]));
    if (what == "star_step") star_step(argv[2], std::stoull(argv[3]));
    if (what == "square_holes_step") square_holes_step(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
}
CPP
[ make_hostile -nt make_hostile.cpp ] || c++ -O2 -std=c++20 make_hostile.cpp -o make_hostile

# Each file is made the first time it is asked for.
make_file() {
  case $1 in
    # 2 GiB of zeros named .stl (sparse: it reads as zeros at memory speed).
    zeros.stl) truncate -s 2G zeros.stl ;;
    # A binary STL of 2 GiB whose count matches its length: 84 + 50 * 42949671 bytes.
    binary_2g.stl) ./make_hostile binary_stl binary_2g.stl 42949671 ;;
    # An FCStd whose Document.xml inflates to 3 GiB (honestly declared in the archive).
    inflates_3g.FCStd) python3 - <<'PY'
import zipfile
with zipfile.ZipFile("inflates_3g.FCStd", "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("Document.xml", "w", force_zip64=True) as out:
        out.write(b'<?xml version="1.0"?>\n<Document><ObjectData>\n')
        block = b'<Object name="Box"><Properties/></Object>\n' * 25000
        for _ in range((3 << 30) // len(block) + 1):
            out.write(block)
PY
      ;;
    # An OBJ of 10 M faces on a grid.
    faces_10m.obj) ./make_hostile grid_obj faces_10m.obj 2237 ;;
    # A 37 MB OBJ whose one face line holds millions of corners.
    giant_face.obj) ./make_hostile giant_face_obj giant_face.obj 37000000 ;;
    # An OBJ of 100 M group lines that never get a face (200 MB).
    group_lines.obj) ./make_hostile group_lines_obj group_lines.obj 100000000 ;;
    # An OBJ whose faces switch among 200 000 materials of distinct colours.
    many_materials.obj) ./make_hostile many_materials_obj many_materials.obj many.mtl 200000 ;;
    # STEP plane faces, read with the built-in engine: a 70 000-corner loop zigzagging corner to
    # corner across its box; the same with 52 000 corners (4 MB); stars of 10 000 and 100 000
    # corners; a plate with 100 000 square holes.
    zigzag_70k.step) ./make_hostile zigzag_step zigzag_70k.step 70000 ;;
    zigzag_52k.step) ./make_hostile zigzag_step zigzag_52k.step 52000 ;;
    star_10k.step) ./make_hostile star_step star_10k.step 10000 ;;
    star_100k.step) ./make_hostile star_step star_100k.step 100000 ;;
    holes_100k.step) ./make_hostile square_holes_step holes_100k.step 400 250 ;;
    *) echo "no such hostile file: $1" >&2; exit 2 ;;
  esac
}

files=("${@:3}")
if [ ${#files[@]} -eq 0 ]; then
  files=(zeros.stl binary_2g.stl inflates_3g.FCStd faces_10m.obj giant_face.obj group_lines.obj
    many_materials.obj zigzag_70k.step zigzag_52k.step star_10k.step star_100k.step
    holes_100k.step)
fi

printf '%-20s %10s %9s %10s  %s\n' file size_MB time_s peak_MB "diag's last line"
for file in "${files[@]}"; do
  [ -f "$file" ] || make_file "$file"
  size=$(($(stat -c %s "$file") / 1000000))
  engine=
  case $file in *.step) engine=natif ;; esac
  # A run past ten minutes is stopped and shown as such.
  QUORLIN_NO_CACHE=1 QUORLIN_ENGINE=$engine /usr/bin/time -f "%e %M" -o time.txt \
    timeout 600 "$diag" "$file" >out.txt 2>&1 || true
  read -r seconds kilobytes < <(tail -1 time.txt)
  last=$(grep -v '^\s*$' out.txt | tail -1 | cut -c1-100)
  if grep -q "status 124" time.txt; then last="stopped after 600 s"; fi
  if grep -q "signal" time.txt; then last="$(grep signal time.txt | head -1)"; fi
  printf '%-20s %10s %9s %10s  %s\n' "$file" "$size" "$seconds" "$((kilobytes / 1024))" "$last"
done
