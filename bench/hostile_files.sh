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

// STEP: the header and the start of the data section.
static std::FILE* begin_step(const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    std::fputs("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('hostile','',(''),(''),'','','');\nFILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\n"
               "ENDSEC;\nDATA;\n",
               f);
    return f;
}

// STEP: the plane z = 0, one face on it of the given bounds, a shell of that face ("OPEN_SHELL"
// or "CLOSED_SHELL") and the end of the file; new instances numbered from `id`.
static void end_plane_face(std::FILE* f, std::uint64_t id, const std::vector<std::uint64_t>& bounds,
                           const char* shell) {
    std::fprintf(f, "#%llu=CARTESIAN_POINT('',(0.,0.,0.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=DIRECTION('',(0.,0.,1.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=DIRECTION('',(1.,0.,0.));\n", (unsigned long long)id++);
    std::fprintf(f, "#%llu=AXIS2_PLACEMENT_3D('',#%llu,#%llu,#%llu);\n", (unsigned long long)id,
                 (unsigned long long)(id - 3), (unsigned long long)(id - 2),
                 (unsigned long long)(id - 1));
    ++id;
    std::fprintf(f, "#%llu=PLANE('',#%llu);\n", (unsigned long long)id, (unsigned long long)(id - 1));
    ++id;
    std::string list = "(";
    for (std::size_t b = 0; b < bounds.size(); ++b)
        list += (b ? ",#" : "#") + std::to_string(bounds[b]);
    std::fprintf(f, "#%llu=ADVANCED_FACE('',%s),#%llu,.T.);\n", (unsigned long long)id,
                 list.c_str(), (unsigned long long)(id - 1));
    ++id;
    std::fprintf(f, "#%llu=%s('',(#%llu));\nENDSEC;\nEND-ISO-10303-21;\n", (unsigned long long)id,
                 shell, (unsigned long long)(id - 1));
    std::fclose(f);
}

// STEP: one face on the plane z = 0 in an open shell, bounded by POLY_LOOPs (the first one the
// outer bound), each loop a list of (x, y) corners.
using Loop = std::vector<std::pair<double, double>>;

static void plane_face_step(const char* path, const std::vector<Loop>& loops) {
    std::FILE* f = begin_step(path);
    std::uint64_t id = 1;
    std::vector<std::uint64_t> bounds;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const std::uint64_t first = id;
        for (const auto& [x, y] : loops[l])
            std::fprintf(f, "#%llu=CARTESIAN_POINT('',(%.9g,%.9g,0.));\n", (unsigned long long)id++, x,
                         y);
        std::string list = "(";
        for (std::uint64_t p = first; p < id; ++p)
            list += (p == first ? "#" : ",#") + std::to_string(p);
        std::fprintf(f, "#%llu=POLY_LOOP('',%s));\n", (unsigned long long)id++, list.c_str());
        std::fprintf(f, "#%llu=%s('',#%llu,.T.);\n", (unsigned long long)id,
                     l == 0 ? "FACE_OUTER_BOUND" : "FACE_BOUND", (unsigned long long)(id - 1));
        bounds.push_back(id++);
    }
    end_plane_face(f, id, bounds, "OPEN_SHELL");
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

// A comb of `teeth` teeth a unit wide, 100 tall, a unit apart, standing on the line y = 1,
// walked from the first tooth to the last. The side closing the loop runs back along the
// teeth's feet ("feet"), or from below the last tooth up through every tooth to (0.5, 50)
// ("crossed"; "crossed_mirrored" is the same comb mirrored, so walked the other way round).
static void comb_step(const char* path, std::size_t teeth, const std::string& spine) {
    const bool crossed = spine != "feet";
    Loop loop;
    if (crossed) loop.push_back({-1, 0});
    for (std::size_t t = 0; t < teeth; ++t) {
        const double x = 2.0 * static_cast<double>(t);
        loop.insert(loop.end(), {{x, 1}, {x, 100}, {x + 1, 100}, {x + 1, 1}});
    }
    if (crossed) loop.insert(loop.end(), {{2.0 * static_cast<double>(teeth), -2}, {0.5, 50}});
    if (spine == "crossed_mirrored") {
        for (auto& corner : loop) corner.first = -corner.first;
    }
    plane_face_step(path, {loop});
}

// A star polygon: `points` corners round a circle, each side joining a corner to the one
// `jump` further on, so that with a jump near half the corners every side crosses most others.
static void crossing_star_step(const char* path, std::size_t points, std::size_t jump) {
    Loop loop;
    for (std::size_t k = 0; k < points; ++k) {
        const double angle = 2 * M_PI * static_cast<double>(k * jump % points) / points;
        loop.push_back({100 * std::cos(angle), 100 * std::sin(angle)});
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

// A flower on the plane z = 0 in a closed shell: `petals` thin petals round (0, 0), its POLY_LOOP
// going back to the centre between them, so that it names the one centre point `petals` times.
static void petals_step(const char* path, std::size_t petals) {
    std::FILE* f = begin_step(path);
    std::fputs("#1=CARTESIAN_POINT('',(0.,0.,0.));\n", f);
    std::uint64_t id = 2;
    std::string list = "(";
    const double half_width = M_PI / (2.0 * static_cast<double>(petals));
    for (std::size_t k = 0; k < petals; ++k) {
        const double middle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(petals);
        list += k ? ",#1" : "#1";
        for (const double a : {middle - half_width, middle + half_width}) {
            std::fprintf(f, "#%llu=CARTESIAN_POINT('',(%.9g,%.9g,0.));\n", (unsigned long long)id,
                         100 * std::cos(a), 100 * std::sin(a));
            list += ",#" + std::to_string(id++);
        }
    }
    std::fprintf(f, "#%llu=POLY_LOOP('',%s));\n", (unsigned long long)id, list.c_str());
    std::fprintf(f, "#%llu=FACE_OUTER_BOUND('',#%llu,.T.);\n", (unsigned long long)(id + 1),
                 (unsigned long long)id);
    end_plane_face(f, id + 2, {id + 1}, "CLOSED_SHELL");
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
    if (what == "comb_step") comb_step(argv[2], std::stoull(argv[3]), argv[4]);
    if (what == "crossing_star_step")
        crossing_star_step(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
    if (what == "square_holes_step") square_holes_step(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
    if (what == "petals_step") petals_step(argv[2], std::stoull(argv[3]));
}
CPP
[ make_hostile -nt make_hostile.cpp ] || c++ -O2 -std=c++20 make_hostile.cpp -o make_hostile

# The generator of files whose structure multiplies the work of a load, and the BREP entry
# of its FCStd.
cat >make_hostile_loads.py <<'PY'
import math, sys, zipfile

class Step:
    def __init__(self):
        self.lines, self.n = [], 0
    def add(self, record):
        self.n += 1
        self.lines.append("#%d=%s;\n" % (self.n, record))
        return self.n
    def point(self, p):
        return self.add("CARTESIAN_POINT('',(%s))" % ",".join("%.6f" % c for c in p))
    def direction(self, d):
        return self.add("DIRECTION('',(%s))" % ",".join("%.6f" % c for c in d))
    def axis(self, o, z=(0, 0, 1), x=(1, 0, 0)):
        return self.add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)"
                        % (self.point(o), self.direction(z), self.direction(x)))
    def vertex(self, p):
        return self.add("VERTEX_POINT('',#%d)" % self.point(p))
    def line_edge(self, a, b, va, vb):
        d = [b[k] - a[k] for k in range(3)]
        length = math.sqrt(sum(c * c for c in d))
        v = self.add("VECTOR('',#%d,%.6f)" % (self.direction([c / length for c in d]), length))
        line = self.add("LINE('',#%d,#%d)" % (self.point(a), v))
        return self.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (va, vb, line))
    def face(self, bounds, surface):
        return self.add("ADVANCED_FACE('',(%s),#%d,.T.)" % (refs(bounds), surface))
    def context(self):
        length = self.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))")
        angle = self.add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))")
        solid = self.add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())")
        return self.add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT("
                        "(#%d,#%d,#%d))REPRESENTATION_CONTEXT('',''))" % (length, angle, solid))
    def write(self, path):
        with open(path, "w") as f:
            f.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                    "FILE_NAME('hostile','',(''),(''),'','','');\n"
                    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n")
            f.writelines(self.lines)
            f.write("ENDSEC;\nEND-ISO-10303-21;\n")

def refs(ids):
    return ",".join("#%d" % i for i in ids)

def box_faces(s, lo, hi):
    corner = lambda i: (hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2])
    vertices, edges = {}, {}
    def vertex(i):
        if i not in vertices: vertices[i] = s.vertex(corner(i))
        return vertices[i]
    def oriented(a, b):
        key = (min(a, b), max(a, b))
        if key not in edges:
            edges[key] = s.line_edge(corner(key[0]), corner(key[1]), vertex(key[0]), vertex(key[1]))
        return s.add("ORIENTED_EDGE('',*,*,#%d,%s)" % (edges[key], ".T." if a == key[0] else ".F."))
    faces = []
    for f in ((0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)):
        loop = s.add("EDGE_LOOP('',(%s))" % refs([oriented(f[k], f[(k + 1) % 4]) for k in range(4)]))
        a, b, c = corner(f[0]), corner(f[1]), corner(f[2])
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - b[k] for k in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        nl, ul = math.sqrt(sum(x * x for x in n)), math.sqrt(sum(x * x for x in u))
        plane = s.add("PLANE('',#%d)" % s.axis(a, [x / nl for x in n], [x / ul for x in u]))
        faces.append(s.face([s.add("FACE_OUTER_BOUND('',#%d,.T.)" % loop)], plane))
    return faces

# A ball of radius 5 bounded by its pole: some 47 000 triangles at the default tolerance.
def ball(s, centre=(0, 0, 0)):
    surface = s.add("SPHERICAL_SURFACE('',#%d,5.)" % s.axis(centre))
    pole = s.add("VERTEX_LOOP('',#%d)" % s.vertex((centre[0], centre[1], centre[2] + 5)))
    return s.face([s.add("FACE_OUTER_BOUND('',#%d,.T.)" % pole)], surface)

def solid(s, faces):
    return s.add("MANIFOLD_SOLID_BREP('',#%d)" % s.add("CLOSED_SHELL('',(%s))" % refs(faces)))

def placed(s, child, parent, offset):
    t = s.add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (s.axis((0, 0, 0)), s.axis(offset)))
    return s.add("(REPRESENTATION_RELATIONSHIP('','',#%d,#%d)REPRESENTATION_RELATIONSHIP_WITH_"
                 "TRANSFORMATION(#%d)SHAPE_REPRESENTATION_RELATIONSHIP())" % (child, parent, t))

def offset(level):
    step = 40.0 * 2 ** (level // 2)
    return (step, 0, 0) if level % 2 == 0 else (0, step, 0)

# A part placed twice at each of `levels` levels: 2^levels places. Bare relationships, or with
# the product structure exporters write (product, definitions, the usage of each place).
def doubled_levels(path, levels, products):
    s = Step()
    context = s.context()
    items = [solid(s, [ball(s)])]
    if products:
        items += [solid(s, box_faces(s, (20 + 3 * i, 0, 0), (21 + 3 * i, 1, 1))) for i in range(34)]
    child = s.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(%s),#%d)"
                  % (refs([s.axis((0, 0, 0))] + items), context))
    application = s.add("APPLICATION_CONTEXT('mechanical design')")
    product_context = s.add("PRODUCT_CONTEXT('',#%d,'mechanical')" % application)
    definition_context = s.add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % application)
    def definition_of(name, representation):
        product = s.add("PRODUCT('%s','%s','',(#%d))" % (name, name, product_context))
        formation = s.add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % product)
        definition = s.add("PRODUCT_DEFINITION('design','',#%d,#%d)" % (formation, definition_context))
        shape = s.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % definition)
        s.add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (shape, representation))
        return definition
    child_definition = definition_of("part", child) if products else 0
    for level in range(levels):
        parent = s.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (s.axis((0, 0, 0)), context))
        parent_definition = definition_of("level%d" % level, parent) if products else 0
        for where in ((0, 0, 0), offset(level)):
            relationship = placed(s, child, parent, where)
            if products:
                usage = s.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('%d','','',#%d,#%d,$)"
                              % (s.n, parent_definition, child_definition))
                shape = s.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % usage)
                s.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (relationship, shape))
        child, child_definition = parent, parent_definition
    s.write(path)

# A square plate with a round hole whose loop lists its one circle edge `times` times.
def loop_edge(path, times):
    s = Step()
    corners = [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)]
    vertices = [s.vertex(c) for c in corners]
    sides = [s.add("ORIENTED_EDGE('',*,*,#%d,.T.)"
                   % s.line_edge(corners[k], corners[(k + 1) % 4], vertices[k], vertices[(k + 1) % 4]))
             for k in range(4)]
    outer = s.add("FACE_OUTER_BOUND('',#%d,.T.)" % s.add("EDGE_LOOP('',(%s))" % refs(sides)))
    circle = s.add("CIRCLE('',#%d,10.)" % s.axis((0, 0, 0)))
    rim = s.vertex((10, 0, 0))
    edge = s.add("ORIENTED_EDGE('',*,*,#%d,.F.)" % s.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (rim, rim, circle)))
    hole = s.add("FACE_BOUND('',#%d,.T.)" % s.add("EDGE_LOOP('',(%s))" % refs([edge] * times)))
    face = s.face([outer, hole], s.add("PLANE('',#%d)" % s.axis((0, 0, 0))))
    s.add("SHELL_BASED_SURFACE_MODEL('',(#%d))" % s.add("OPEN_SHELL('',(#%d))" % face))
    s.write(path)

# A shell listing a ball's face `times` times.
def shell_face(path, times):
    s = Step()
    s.add("MANIFOLD_SOLID_BREP('',#%d)" % s.add("CLOSED_SHELL('',(%s))" % refs([ball(s)] * times)))
    s.write(path)

# `shells` shells, each listing the same six faces: six balls in a row.
def shared_faces(path, shells):
    s = Step()
    faces = [ball(s, (12 * k, 0, 0)) for k in range(6)]
    for _ in range(shells):
        s.add("OPEN_SHELL('',(%s))" % refs(faces))
    s.write(path)

# One box placed `places` times in one assembly, each place its own spot on a grid: flat
# MAPPED_ITEMs of one REPRESENTATION_MAP, or relationships with the product structure (a usage
# and its CONTEXT_DEPENDENT_SHAPE_REPRESENTATION for each place).
def box_places(path, places, mapped):
    s = Step()
    context = s.context()
    box = s.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d,#%d),#%d)"
                % (s.axis((0, 0, 0)), solid(s, box_faces(s, (0, 0, 0), (1, 1, 1))), context))
    spot = lambda k: (2.0 * (k % 400), 2.0 * (k // 400), 0)
    if mapped:
        origin = s.axis((0, 0, 0))
        source = s.add("REPRESENTATION_MAP(#%d,#%d)" % (origin, box))
        items = [s.add("MAPPED_ITEM('',#%d,#%d)" % (source, s.axis(spot(k)))) for k in range(places)]
        s.add("SHAPE_REPRESENTATION('',(%s),#%d)" % (refs([origin] + items), context))
    else:
        assembly = s.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (s.axis((0, 0, 0)), context))
        application = s.add("APPLICATION_CONTEXT('mechanical design')")
        product_context = s.add("PRODUCT_CONTEXT('',#%d,'mechanical')" % application)
        definition_context = s.add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')"
                                   % application)
        def definition_of(name, representation):
            product = s.add("PRODUCT('%s','%s','',(#%d))" % (name, name, product_context))
            formation = s.add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % product)
            definition = s.add("PRODUCT_DEFINITION('design','',#%d,#%d)"
                               % (formation, definition_context))
            shape = s.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % definition)
            s.add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (shape, representation))
            return definition
        assembly_definition = definition_of("assembly", assembly)
        box_definition = definition_of("box", box)
        for k in range(places):
            relationship = placed(s, box, assembly, spot(k))
            usage = s.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('%d','','',#%d,#%d,$)"
                          % (k, assembly_definition, box_definition))
            shape = s.add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % usage)
            s.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (relationship, shape))
    s.write(path)

# `length` representations tied one to the next by plain SHAPE_REPRESENTATION_RELATIONSHIPs,
# the far end's tie written first; the near end is placed in an assembly, the far end holds a
# box.
def tie_chain(path, length):
    s = Step()
    context = s.context()
    box = solid(s, box_faces(s, (0, 0, 0), (1, 1, 1)))
    chain = [s.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (s.axis((0, 0, 0)), context))
             for _ in range(length - 1)]
    chain.append(s.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d,#%d),#%d)"
                       % (s.axis((0, 0, 0)), box, context)))
    assembly = s.add("SHAPE_REPRESENTATION('',(#%d),#%d)" % (s.axis((0, 0, 0)), context))
    placed(s, chain[0], assembly, (10, 0, 0))
    for k in reversed(range(1, length)):
        s.add("SHAPE_REPRESENTATION_RELATIONSHIP('SRR','None',#%d,#%d)" % (chain[k], chain[k - 1]))
    s.write(path)

# A box `levels` levels deep in an assembly, each level one relationship moving it by one along
# x (all sharing one transformation): it lands at x = `levels`.
def link_chain(path, levels):
    s = Step()
    context = s.context()
    child = s.add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d),#%d)"
                  % (solid(s, box_faces(s, (0, 0, 0), (1, 1, 1))), context))
    t = s.add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (s.axis((0, 0, 0)), s.axis((1, 0, 0))))
    for _ in range(levels):
        parent = s.add("SHAPE_REPRESENTATION('',(),#%d)" % context)
        s.add("(REPRESENTATION_RELATIONSHIP('','',#%d,#%d)REPRESENTATION_RELATIONSHIP_WITH_"
              "TRANSFORMATION(#%d)SHAPE_REPRESENTATION_RELATIONSHIP())" % (child, parent, t))
        child = parent
    s.write(path)

# A FreeCAD document of `objects` visible objects whose Shape names the same BREP entry.
def fcstd_one_entry(path, brep, objects):
    names = ["Box%05d" % k for k in range(objects)]
    document = ['<?xml version="1.0" encoding="utf-8"?>\n<Document SchemaVersion="4">\n',
                '<Objects Count="%d">\n' % objects]
    document += ['<Object type="Part::Feature" name="%s"/>\n' % n for n in names]
    document.append('</Objects>\n<ObjectData Count="%d">\n' % objects)
    for n in names:
        document.append('<Object name="%s"><Properties Count="3">'
                        '<Property name="Label" type="App::PropertyString"><String value="%s"/></Property>'
                        '<Property name="Shape" type="Part::PropertyPartShape"><Part file="Box.brp"/></Property>'
                        '<Property name="Visibility" type="App::PropertyBool"><Bool value="true"/></Property>'
                        '</Properties></Object>\n' % (n, n))
    document.append('</ObjectData>\n</Document>\n')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Document.xml", "".join(document))
        z.write(brep, "Box.brp")

# A 3DXML whose root model names its geometry first, then inflates to `size` bytes.
def root_inflating(path, size):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Manifest.xml", '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<Manifest><Root>Root.3dxml</Root></Manifest>\n')
        with z.open("Root.3dxml", "w", force_zip64=True) as out:
            out.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<Model_3dxml><ProductStructure root="1">\n'
                      b'<Reference3D id="1" name="Part"/>\n<ReferenceRep id="2" format="TESSELLATED" '
                      b'associatedFile="urn:3DXML:Part.3DRep"/>\n')
            block = b'<Instance3D id="3" name="copy"><IsAggregatedBy>1</IsAggregatedBy></Instance3D>\n' * 10000
            for _ in range(size // len(block) + 1):
                out.write(block)
            out.write(b'</ProductStructure>\n</Model_3dxml>\n')

# A unit box in an open shell with a degree-1 B-spline face of 2 x `poles` poles, flagged closed
# both ways, whose u knots run from -1E308 to 1E308: each knot is finite, their span is not.
def knot_span_overflow(path, poles):
    s = Step()
    edges = {}
    def corner(p):
        if p not in edges: edges[p] = s.vertex(p)
        return edges[p]
    rim = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    sides = [s.add("ORIENTED_EDGE('',*,*,#%d,.T.)"
                   % s.line_edge(rim[k], rim[(k + 1) % 4], corner(rim[k]), corner(rim[(k + 1) % 4])))
             for k in range(4)]
    rows = []
    for i in range(2):
        rows.append("(%s)" % refs([s.point((j / (poles - 1), i, 0)) for j in range(poles)]))
    v_knots = [k / (poles - 1) for k in range(poles)]
    surface = s.add("B_SPLINE_SURFACE_WITH_KNOTS('',1,1,(%s),.UNSPECIFIED.,.T.,.T.,.F.,(2,2),(%s),"
                    "(-1.E308,1.E308),(%s),.UNSPECIFIED.)"
                    % (",".join(rows), ",".join(["2"] + ["1"] * (poles - 2) + ["2"]),
                       ",".join("%.17E" % k for k in v_knots)))
    bound = s.add("FACE_OUTER_BOUND('',#%d,.T.)" % s.add("EDGE_LOOP('',(%s))" % refs(sides)))
    faces = box_faces(s, (0, 0, 1), (1, 1, 2)) + [s.face([bound], surface)]
    s.add("OPEN_SHELL('',(%s))" % refs(faces))
    s.write(path)

# A unit box and, beside it, a cylinder face of radius `radius` and height 1 touching the box
# along one side: the shell's vertices span a unit, the circles two million.
def wide_cylinder(path, radius):
    s = Step()
    faces = box_faces(s, (0, 0, 0), (1, 1, 1))
    axis = s.axis((1 + radius, 0.5, 0), (0, 0, 1), (-1, 0, 0))
    surface = s.add("CYLINDRICAL_SURFACE('',#%d,%.1f)" % (axis, radius))
    bounds = []
    for z, sense in ((0, ".T."), (1, ".F.")):
        rim = s.vertex((1, 0.5, z))
        circle = s.add("CIRCLE('',#%d,%.1f)" % (s.axis((1 + radius, 0.5, z), (0, 0, 1), (-1, 0, 0)), radius))
        edge = s.add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (rim, rim, circle))
        loop = s.add("EDGE_LOOP('',(#%d))" % s.add("ORIENTED_EDGE('',*,*,#%d,%s)" % (edge, sense)))
        bounds.append(s.add("FACE_BOUND('',#%d,.T.)" % loop))
    faces.append(s.face(bounds, surface))
    s.add("OPEN_SHELL('',(%s))" % refs(faces))
    s.write(path)

# A unit box whose faces are styled by `items` styled items sharing one style assignment that
# lists `colourless` entities without a colour before its one surface style.
def shared_style(path, items, colourless):
    s = Step()
    faces = box_faces(s, (0, 0, 0), (1, 1, 1))
    s.add("MANIFOLD_SOLID_BREP('',#%d)" % s.add("CLOSED_SHELL('',(%s))" % refs(faces)))
    rgb = s.add("COLOUR_RGB('',0.2,0.4,0.8)")
    fill = s.add("FILL_AREA_STYLE('',(#%d))" % s.add("FILL_AREA_STYLE_COLOUR('',#%d)" % rgb))
    side = s.add("SURFACE_SIDE_STYLE('',(#%d))" % s.add("SURFACE_STYLE_FILL_AREA(#%d)" % fill))
    usage = s.add("SURFACE_STYLE_USAGE(.BOTH.,#%d)" % side)
    blanks = [s.add("FILL_AREA_STYLE('',())") for _ in range(colourless)]
    assignment = s.add("PRESENTATION_STYLE_ASSIGNMENT((%s))" % refs(blanks + [usage]))
    for k in range(items):
        s.add("STYLED_ITEM('',(#%d),#%d)" % (assignment, faces[k % len(faces)]))
    s.write(path)

# A 100-mm box of POLY_LOOP faces whose edges are cut into `per_side` points each (8 x per_side
# points in all), the points numbered #factor x (10 + k): numbers that all share the factor, as a
# writer counting in steps might give them; factor 1 numbers them as usual.
def numbered_box(path, per_side, factor):
    size = 100.0
    def ring(z):
        corners = lambda t: [(t, 0.0), (size, t), (size - t, size), (0.0, size - t)]
        return [corners(size * i / per_side)[side] + (z,) for side in range(4) for i in range(per_side)]
    bottom, top = ring(0.0), ring(size)
    n = len(bottom)
    lines, small = [], [0]
    def add(record):
        small[0] += 1
        lines.append("#%d=%s;\n" % (small[0], record))
        return small[0]
    first = factor * 10 if factor > 1 else 1000
    point_id = lambda k: factor * (10 + k) if factor > 1 else first + k
    for k, p in enumerate(bottom + top):
        lines.append("#%d=CARTESIAN_POINT('',(%.6f,%.6f,%.6f));\n" % ((point_id(k),) + p))
    def plane(origin, z, x):
        o = add("CARTESIAN_POINT('',(%.1f,%.1f,%.1f))" % origin)
        a = add("DIRECTION('',(%.1f,%.1f,%.1f))" % z)
        r = add("DIRECTION('',(%.1f,%.1f,%.1f))" % x)
        return add("PLANE('',#%d)" % add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (o, a, r)))
    def face(indices, surface):
        loop = add("POLY_LOOP('',(%s))" % refs([point_id(k) for k in indices]))
        return add("ADVANCED_FACE('',(#%d),#%d,.T.)" % (add("FACE_OUTER_BOUND('',#%d,.T.)" % loop), surface))
    faces = [face([n + k for k in range(n)], plane((0, 0, size), (0, 0, 1), (1, 0, 0))),
             face(list(reversed(range(n))), plane((0, 0, 0), (0, 0, -1), (1, 0, 0)))]
    outward = [(0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
    along = [(1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, -1, 0)]
    for side in range(4):
        run = [(side * per_side + i) % n for i in range(per_side + 1)]
        faces.append(face(run + [n + k for k in reversed(run)], plane(bottom[run[0]], outward[side], along[side])))
    length = add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))")
    angle = add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))")
    solid_angle = add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())")
    context = add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d))"
                  "REPRESENTATION_CONTEXT('',''))" % (length, angle, solid_angle))
    brep = add("MANIFOLD_SOLID_BREP('',#%d)" % add("CLOSED_SHELL('',(%s))" % refs(faces)))
    add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d),#%d)" % (brep, context))
    with open(path, "w") as f:
        f.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                "FILE_NAME('hostile','',(''),(''),'','','');\n"
                "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n")
        f.writelines(lines)
        f.write("ENDSEC;\nEND-ISO-10303-21;\n")

what, path = sys.argv[1], sys.argv[2]
if what == "doubled_levels": doubled_levels(path, int(sys.argv[3]), sys.argv[4] == "products")
if what == "loop_edge": loop_edge(path, int(sys.argv[3]))
if what == "shell_face": shell_face(path, int(sys.argv[3]))
if what == "shared_faces": shared_faces(path, int(sys.argv[3]))
if what == "box_places": box_places(path, int(sys.argv[3]), sys.argv[4] == "mapped")
if what == "tie_chain": tie_chain(path, int(sys.argv[3]))
if what == "link_chain": link_chain(path, int(sys.argv[3]))
if what == "fcstd_one_entry": fcstd_one_entry(path, sys.argv[3], int(sys.argv[4]))
if what == "root_inflating": root_inflating(path, int(sys.argv[3]))
if what == "knot_span_overflow": knot_span_overflow(path, int(sys.argv[3]))
if what == "wide_cylinder": wide_cylinder(path, float(sys.argv[3]))
if what == "shared_style": shared_style(path, int(sys.argv[3]), int(sys.argv[4]))
if what == "numbered_box": numbered_box(path, int(sys.argv[3]), int(sys.argv[4]))
PY
# The FCStd's shape: a 10 mm box written by OCCT (the OCCT -dev packages, as for the build).
cat >box_brep.cpp <<'CPP'
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepTools.hxx>
int main(int, char** argv) { return BRepTools::Write(BRepPrimAPI_MakeBox(10, 10, 10).Shape(), argv[1]) ? 0 : 1; }
CPP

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
    # Combs of 10 000 and 100 000 teeth, the side closing each loop running back along the
    # teeth's feet or up through every tooth (the comb also mirrored); a star polygon of 100 001
    # corners whose every side crosses most others.
    comb_10k.step) ./make_hostile comb_step comb_10k.step 10000 feet ;;
    comb_100k.step) ./make_hostile comb_step comb_100k.step 100000 feet ;;
    crossed_comb_10k.step) ./make_hostile comb_step crossed_comb_10k.step 10000 crossed ;;
    crossed_comb_100k.step) ./make_hostile comb_step crossed_comb_100k.step 100000 crossed ;;
    mirrored_comb_100k.step) ./make_hostile comb_step mirrored_comb_100k.step 100000 crossed_mirrored ;;
    crossing_star_100k.step) ./make_hostile crossing_star_step crossing_star_100k.step 100001 49999 ;;
    # A flower of 50 000 thin petals whose one loop names its centre point between every two.
    petals_50k.step) ./make_hostile petals_step petals_50k.step 50000 ;;
    # Files whose structure multiplies the work of a load (STEP with the built-in engine, an
    # FCStd and a 3DXML read as the viewer reads them).
    # 2^15 places of one part (a ball and 34 boxes) through 15 levels of an assembly with its
    # product structure; a ball alone through 15 bare levels of two places each.
    chain_2e15.step) python3 make_hostile_loads.py doubled_levels "$1" 15 products ;;
    levels_15x2.step) python3 make_hostile_loads.py doubled_levels "$1" 15 bare ;;
    # A plate whose hole's loop lists one edge 1 000 000 times (4 MB), or 10 000 times.
    loop_edge_1m.step) python3 make_hostile_loads.py loop_edge "$1" 1000000 ;;
    loop_edge_10k.step) python3 make_hostile_loads.py loop_edge "$1" 10000 ;;
    # A shell listing one face (a ball) 100 000 times; 20 000 shells sharing six faces (balls).
    shell_face_100k.step) python3 make_hostile_loads.py shell_face "$1" 100000 ;;
    shells_20k.step) python3 make_hostile_loads.py shared_faces "$1" 20000 ;;
    # One box placed 150 000 times in one assembly, by flat mapped items or by relationships
    # with the product structure; 100 000 representations tied into one chain by plain
    # relationships, written far end first; a box 1 000 000 levels deep.
    boxes_150k_mapped.step) python3 make_hostile_loads.py box_places "$1" 150000 mapped ;;
    boxes_150k_nauo.step) python3 make_hostile_loads.py box_places "$1" 150000 nauo ;;
    tie_chain_100k.step) python3 make_hostile_loads.py tie_chain "$1" 100000 ;;
    link_chain_1m.step) python3 make_hostile_loads.py link_chain "$1" 1000000 ;;
    # An FCStd of 20 000 visible objects naming one BREP entry.
    one_entry_20k.FCStd)
      [ box_brep -nt box_brep.cpp ] || c++ -O1 -isystem /usr/include/opencascade box_brep.cpp \
        -o box_brep -lTKPrim -lTKTopAlgo -lTKBRep -lTKGeomBase -lTKG3d -lTKMath -lTKernel
      ./box_brep box.brep && python3 make_hostile_loads.py fcstd_one_entry "$1" box.brep 20000 ;;
    # A 3DXML whose root model names its geometry at once and then inflates to 1 GB.
    root_1g.3dxml) python3 make_hostile_loads.py root_inflating "$1" 1000000000 ;;
    # A B-spline face of 2 x 200 000 poles whose knots run from -1E308 to 1E308, beside a box.
    knot_span_200k.step) python3 make_hostile_loads.py knot_span_overflow "$1" 200000 ;;
    # A cylinder face of radius 1E6 and height 1 beside a 1-mm box, in one shell.
    wide_cylinder.step) python3 make_hostile_loads.py wide_cylinder "$1" 1e6 ;;
    # 50 000 styled items sharing one style assignment that lists 50 000 colourless entities
    # before its surface style.
    shared_style_50k.step) python3 make_hostile_loads.py shared_style "$1" 50000 50000 ;;
    # A box of 100 000 points numbered #172933 x (10 + k), all sharing a factor, and the same box
    # numbered as usual.
    bucket_ids_100k.step) python3 make_hostile_loads.py numbered_box "$1" 12500 172933 ;;
    plain_ids_100k.step) python3 make_hostile_loads.py numbered_box "$1" 12500 1 ;;
    *) echo "no such hostile file: $1" >&2; exit 2 ;;
  esac
}

files=("${@:3}")
if [ ${#files[@]} -eq 0 ]; then
  files=(zeros.stl binary_2g.stl inflates_3g.FCStd faces_10m.obj giant_face.obj group_lines.obj
    many_materials.obj zigzag_70k.step zigzag_52k.step star_10k.step star_100k.step
    holes_100k.step comb_10k.step comb_100k.step crossed_comb_10k.step crossed_comb_100k.step
    mirrored_comb_100k.step crossing_star_100k.step petals_50k.step chain_2e15.step levels_15x2.step
    loop_edge_1m.step loop_edge_10k.step shell_face_100k.step shells_20k.step boxes_150k_mapped.step
    boxes_150k_nauo.step tie_chain_100k.step link_chain_1m.step one_entry_20k.FCStd root_1g.3dxml
    knot_span_200k.step wide_cylinder.step shared_style_50k.step bucket_ids_100k.step
    plain_ids_100k.step)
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
