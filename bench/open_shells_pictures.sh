#!/usr/bin/env bash
# Makes an assembly whose parts each hold a solid in an ADVANCED_BREP_SHAPE_REPRESENTATION and
# open shells (a cover sheet and a curved shield) in a SHELL_BASED_SURFACE_MODEL of a
# SHAPE_REPRESENTATION, the two tied by plain SHAPE_REPRESENTATION_RELATIONSHIPs as several
# exporters write them (either way round, the usages placing either representation), each part
# used at several places, some turned; then renders diag's snapshots of it with the built-in
# engine and with OCCT, to be looked at side by side (every sheet sits on its solid at every
# place in both). LAYOUT=twice makes instead a sub-assembly (a fan: a base and a rotor with its
# sheets) used twice as two representations, each placing a placement-only representation of the
# base and of the rotor, to which the solids' representations are tied by plain relationships:
# both fans are whole in both.
# Usage: [LAYOUT=exporter|mixed|twice] bench/open_shells_pictures.sh DIAG [OUT]
# (default OUT: /tmp/quorlin-open-shells)
set -euo pipefail

diag=$(realpath "$1")
out=${2:-/tmp/quorlin-open-shells}
# "exporter": every part as the exporters that write this write it (the usages place the
# SHAPE_REPRESENTATION of the sheets, the tie names it first); "mixed": the four ways round;
# "twice": the fan used twice.
layout=${LAYOUT:-exporter}
mkdir -p "$out"

python3 - "$out/open_shells_assembly.step" "$layout" <<'PY'
import math, sys

lines, n = [], 0
def add(record):
    global n
    n += 1
    lines.append("#%d=%s;\n" % (n, record))
    return n
def refs(ids):
    return ",".join("#%d" % i for i in ids)
def point(p):
    return add("CARTESIAN_POINT('',(%s))" % ",".join("%.6f" % c for c in p))
def direction(d):
    return add("DIRECTION('',(%s))" % ",".join("%.6f" % c for c in d))
def axis(o, z=(0, 0, 1), x=(1, 0, 0)):
    return add("AXIS2_PLACEMENT_3D('',#%d,#%d,#%d)" % (point(o), direction(z), direction(x)))
def vertex(p):
    return add("VERTEX_POINT('',#%d)" % point(p))
def line_edge(a, b, va, vb):
    d = [b[k] - a[k] for k in range(3)]
    length = math.sqrt(sum(c * c for c in d))
    v = add("VECTOR('',#%d,%.6f)" % (direction([c / length for c in d]), length))
    return add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (va, vb, add("LINE('',#%d,#%d)" % (point(a), v))))
def oriented(edge, forward):
    return add("ORIENTED_EDGE('',*,*,#%d,%s)" % (edge, ".T." if forward else ".F."))
def face(loop_edges, surface):
    bound = add("FACE_OUTER_BOUND('',#%d,.T.)" % add("EDGE_LOOP('',(%s))" % refs(loop_edges)))
    return add("ADVANCED_FACE('',(#%d),#%d,.T.)" % (bound, surface))

def box_faces(lo, hi):
    corner = lambda i: (hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2])
    vertices, edges = {}, {}
    def v(i):
        if i not in vertices: vertices[i] = vertex(corner(i))
        return vertices[i]
    def e(a, b):
        key = (min(a, b), max(a, b))
        if key not in edges: edges[key] = line_edge(corner(key[0]), corner(key[1]), v(key[0]), v(key[1]))
        return oriented(edges[key], a == key[0])
    out = []
    for f in ((0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)):
        a, b, c = corner(f[0]), corner(f[1]), corner(f[2])
        u = [b[k] - a[k] for k in range(3)]
        w = [c[k] - b[k] for k in range(3)]
        nrm = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
        nl, ul = math.sqrt(sum(x * x for x in nrm)), math.sqrt(sum(x * x for x in u))
        plane = add("PLANE('',#%d)" % axis(a, [x / nl for x in nrm], [x / ul for x in u]))
        out.append(face([e(f[k], f[(k + 1) % 4]) for k in range(4)], plane))
    return out

# A flat sheet over the box's top, a little above it, and half a cylinder round its -y side.
def sheet(lo, hi):
    z = hi[2] + 0.5
    corners = [(lo[0], lo[1], z), (hi[0], lo[1], z), (hi[0], hi[1], z), (lo[0], hi[1], z)]
    vs = [vertex(c) for c in corners]
    es = [oriented(line_edge(corners[k], corners[(k + 1) % 4], vs[k], vs[(k + 1) % 4]), True)
          for k in range(4)]
    return face(es, add("PLANE('',#%d)" % axis((0, 0, z))))

def shield(lo, hi):
    r = (hi[2] - lo[2]) / 2
    cx, cz = (lo[0] + hi[0]) / 2, (lo[2] + hi[2]) / 2
    y0, y1 = lo[1] - 0.5, lo[1] - 0.5 - 0.0
    # A half cylinder of axis x through (cx, lo.y - 0.5, cz), from angle 0 to pi below -y.
    ax = axis((lo[0], lo[1] - 0.5, cz), (1, 0, 0), (0, 0, 1))
    cyl = add("CYLINDRICAL_SURFACE('',#%d,%.6f)" % (ax, r))
    top0, bot0 = (lo[0], lo[1] - 0.5, cz + r), (lo[0], lo[1] - 0.5, cz - r)
    top1, bot1 = (hi[0], lo[1] - 0.5, cz + r), (hi[0], lo[1] - 0.5, cz - r)
    vt0, vb0, vt1, vb1 = vertex(top0), vertex(bot0), vertex(top1), vertex(bot1)
    def arc(x, vt, vb):
        circle = add("CIRCLE('',#%d,%.6f)" % (axis((x, lo[1] - 0.5, cz), (1, 0, 0), (0, 0, 1)), r))
        return add("EDGE_CURVE('',#%d,#%d,#%d,.T.)" % (vt, vb, circle))
    a0, a1 = arc(lo[0], vt0, vb0), arc(hi[0], vt1, vb1)
    l_top = line_edge(top0, top1, vt0, vt1)
    l_bot = line_edge(bot0, bot1, vb0, vb1)
    return face([oriented(a0, True), oriented(l_bot, True), oriented(a1, False), oriented(l_top, False)], cyl)

length = add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))")
angle = add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))")
solid_angle = add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())")
context = add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((#%d,#%d,#%d))"
              "REPRESENTATION_CONTEXT('',''))" % (length, angle, solid_angle))
application = add("APPLICATION_CONTEXT('mechanical design')")
product_context = add("PRODUCT_CONTEXT('',#%d,'mechanical')" % application)
definition_context = add("PRODUCT_DEFINITION_CONTEXT('part definition',#%d,'design')" % application)
def definition_of(name, representation):
    product = add("PRODUCT('%s','%s','',(#%d))" % (name, name, product_context))
    formation = add("PRODUCT_DEFINITION_FORMATION('','',#%d)" % product)
    definition = add("PRODUCT_DEFINITION('design','',#%d,#%d)" % (formation, definition_context))
    shape = add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % definition)
    add("SHAPE_DEFINITION_REPRESENTATION(#%d,#%d)" % (shape, representation))
    return definition

assembly = add("SHAPE_REPRESENTATION('arm',(#%d),#%d)" % (axis((0, 0, 0)), context))
assembly_definition = definition_of("arm", assembly)

def place(child, parent, where, degrees, parent_definition=None, child_definition=None):
    t = math.radians(degrees)
    to = axis(where, (0, 0, 1), (math.cos(t), math.sin(t), 0))
    transformation = add("ITEM_DEFINED_TRANSFORMATION('','',#%d,#%d)" % (axis((0, 0, 0)), to))
    relationship = add("(REPRESENTATION_RELATIONSHIP('','',#%d,#%d)REPRESENTATION_RELATIONSHIP_WITH_"
                       "TRANSFORMATION(#%d)SHAPE_REPRESENTATION_RELATIONSHIP())"
                       % (child, parent, transformation))
    if parent_definition is None: return
    usage = add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('%d','','',#%d,#%d,$)" % (n, parent_definition, child_definition))
    shape = add("PRODUCT_DEFINITION_SHAPE('','',#%d)" % usage)
    add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#%d,#%d)" % (relationship, shape))

def tie(first, second):
    add("SHAPE_REPRESENTATION_RELATIONSHIP('SRR','None',#%d,#%d)" % (first, second))

def part_shapes(lo, hi, with_sheets):
    solid = add("MANIFOLD_SOLID_BREP('',#%d)" % add("CLOSED_SHELL('',(%s))" % refs(box_faces(lo, hi))))
    brep = add("ADVANCED_BREP_SHAPE_REPRESENTATION('',(#%d,#%d),#%d)" % (axis((0, 0, 0)), solid, context))
    if not with_sheets: return brep, None
    shells = [add("OPEN_SHELL('',(#%d))" % sheet(lo, hi)), add("OPEN_SHELL('',(#%d))" % shield(lo, hi))]
    model = add("SHELL_BASED_SURFACE_MODEL('',(%s))" % refs(shells))
    return brep, add("SHAPE_REPRESENTATION('',(#%d,#%d),#%d)" % (axis((0, 0, 0)), model, context))

if sys.argv[2] == "twice":
    base, _ = part_shapes((0, 0, 0), (6, 6, 1), False)
    rotor, rotor_sheets = part_shapes((0, 0, 0), (2, 2, 4), True)
    for k, (where, degrees) in enumerate((((0, 0, 0), 0), ((15, 0, 0), 30))):
        fan = add("SHAPE_REPRESENTATION('fan',(#%d),#%d)" % (axis((0, 0, 0)), context))
        fan_definition = definition_of("fan%d" % k, fan)
        place(fan, assembly, where, degrees, assembly_definition, fan_definition)
        for name, shapes, at in (("base", [base], (0, 0, 0)), ("rotor", [rotor, rotor_sheets], (2, 2, 1))):
            placement = add("SHAPE_REPRESENTATION('%s',(#%d),#%d)" % (name, axis((0, 0, 0)), context))
            place(placement, fan, at, 0, fan_definition, definition_of("%s%d" % (name, k), placement))
            for shape in shapes: tie(placement, shape)

# (size, places, the usages place the sheets' representation, the tie names it first)
roles = {"exporter": [(True, True)] * 4,
         "mixed": [(True, True), (False, True), (True, False), (False, False)],
         "twice": []}[sys.argv[2]]
sizes_and_places = [
    ((4, 3, 2), [((0, 0, 0), 0), ((10, 0, 0), 30), ((20, 0, 0), 90)]),
    ((2, 2, 5), [((0, 12, 0), 0), ((8, 12, 0), 45), ((16, 12, 0), 0), ((24, 12, 0), 180)]),
    ((6, 2, 1), [((0, 24, 0), 0), ((12, 24, 0), 60)]),
    ((3, 3, 3), [((0, 36, 0), 0), ((10, 36, 0), 0), ((20, 36, 0), 120)])]
parts = [sp + role for sp, role in zip(sizes_and_places, roles)]
for k, (size, places, usage_names_sheets, sheets_first) in enumerate(parts):
    brep, sheets = part_shapes((0, 0, 0), size, True)
    first, second = (sheets, brep) if sheets_first else (brep, sheets)
    tie(first, second)
    part_definition = definition_of("part%d" % k, sheets)
    placed = sheets if usage_names_sheets else brep
    for where, degrees in places:
        place(placed, assembly, where, degrees, assembly_definition, part_definition)

with open(sys.argv[1], "w") as f:
    f.write("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
            "FILE_NAME('open shells','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
            "ENDSEC;\nDATA;\n")
    f.writelines(lines)
    f.write("ENDSEC;\nEND-ISO-10303-21;\n")
PY

for engine in natif occt; do
  rm -rf "${out:?}/$engine"
  QUORLIN_NO_CACHE=1 QUORLIN_ENGINE=$([ $engine = natif ] && echo natif || true) \
    "$diag" "$out/open_shells_assembly.step" --snapshot "$out/$engine" >"$out/$engine.txt" 2>&1 || true
  grep -E "^(shells|faces|triangles|bounding box)" "$out/$engine.txt" | sed "s/^/$engine: /"
done
ls "$out"/natif/*.png "$out"/occt/*.png
