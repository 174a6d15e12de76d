#!/usr/bin/env python3
"""Writes the seed inputs of the reader fuzz targets under a scratch folder.

Usage: make_seeds.py CORPUS_DIR OUT_DIR
Each target gets OUT_DIR/<target>/: sample files from the corpus, cut to the target's input
shape, and a few small inputs made up here.
"""
import io
import os
import re
import struct
import sys
import zipfile

MAX_SEED = 1 << 20


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data[:MAX_SEED])


def files_under(folder, suffixes):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.lower().endswith(suffixes):
                yield os.path.join(root, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def binary_stl(triangles):
    out = bytearray(b"made-up binary stl".ljust(80, b" "))
    out += struct.pack("<I", len(triangles))
    for tri in triangles:
        out += struct.pack("<3f", 0, 0, 0)
        for p in tri:
            out += struct.pack("<3f", *p)
        out += b"\0\0"
    return bytes(out)


TETRA = [((0, 0, 0), (0, 1, 0), (1, 0, 0)), ((0, 0, 0), (1, 0, 0), (0, 0, 1)),
         ((0, 0, 0), (0, 0, 1), (0, 1, 0)), ((1, 0, 0), (0, 1, 0), (0, 0, 1))]


def ascii_stl(triangles, name="tetra"):
    lines = [f"solid {name}"]
    for tri in triangles:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += [f"vertex {x} {y} {z}" for x, y, z in tri]
        lines += ["endloop", "endfacet"]
    lines.append(f"endsolid {name}")
    return "\n".join(lines) + "\n"


def stl_seeds(corpus, out):
    folder = os.path.join(out, "stl_fuzz")
    for path in files_under(os.path.join(corpus, "stl"), (".stl",)):
        write(folder, os.path.basename(path), read(path))
    write(folder, "tetra_binary.stl", binary_stl(TETRA))
    write(folder, "tetra_ascii.stl", ascii_stl(TETRA))
    write(folder, "two_solids.stl", ascii_stl(TETRA[:2], "a") + ascii_stl(TETRA[2:], "b"))


def obj_seeds(corpus, out):
    folder = os.path.join(out, "obj_fuzz")
    for path in files_under(os.path.join(corpus, "obj"), (".obj",)):
        text = read(path)
        material = b""
        found = re.search(rb"^mtllib[ \t]+(.+?)\s*$", text, re.M)
        if found:
            name = found.group(1).decode("utf-8", "replace").replace("\\", "/")
            mtl = os.path.join(os.path.dirname(path), name)
            if os.path.isfile(mtl):
                material = read(mtl)
            text = text[:found.start()] + b"mtllib m.mtl" + text[found.end():]
        write(folder, os.path.basename(path), text + b"\0" + material)
    cube = "mtllib m.mtl\no cube\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\n" \
           "v 1 1 1\nv 0 1 1\nusemtl red\nf 1 4 3 2\nf 5 6 7 8\nusemtl blue\nf 1 2 6 5\n" \
           "f 2 3 7 6\nf 3 4 8 7\nf -8/1/1 -4//2 -1/3 -5\n\0newmtl red\nKd 1 0 0\n" \
           "newmtl blue\nKd 0 0 1\n"
    write(folder, "cube_materials.obj", cube)


def soup_seeds(out):
    folder = os.path.join(out, "soup_fuzz")
    grid = bytes([40])
    for tri in TETRA:
        grid += bytes([0]) + bytes(c + 3 for p in tri for c in p)
    write(folder, "tetra_grid", grid)
    floats = bytes([200])
    for tri in TETRA:
        floats += bytes([0x80]) + b"".join(struct.pack("<3f", *p) for p in tri)
    write(folder, "tetra_floats", floats)
    write(folder, "two_parts", grid + bytes([0xFF]) + grid[1:] + bytes([0xFE, 255, 0, 0]) + grid[1:])


def archive_entries(path):
    try:
        with zipfile.ZipFile(path) as archive:
            return {info.filename: archive.read(info) for info in archive.infolist()}
    except Exception:
        return {}


def archive_seeds(corpus, out):
    fcstd = os.path.join(out, "fcstd_fuzz")
    threedxml = os.path.join(out, "threedxml_fuzz")
    xml = os.path.join(out, "xml_fuzz")
    zips = os.path.join(out, "zip_fuzz")
    for path in files_under(os.path.join(corpus, "fcstd"), (".fcstd",)):
        base = os.path.basename(path)
        data = read(path)
        if len(data) <= 256 << 10:
            write(fcstd, base, data)
            write(zips, base, data)
        entries = archive_entries(path)
        document = entries.get("Document.xml", b"")
        gui = entries.get("GuiDocument.xml", b"")
        material = next((v for k, v in entries.items() if "ShapeMaterial" in k), b"")
        write(fcstd, base + ".parts", document + b"\0" + gui + b"\0" + material + b"\0x")
        write(xml, base + ".Document.xml", document)
        write(xml, base + ".GuiDocument.xml", gui)
    for path in files_under(os.path.join(corpus, "3dxml"), (".3dxml",)):
        base = os.path.basename(path)
        data = read(path)
        if len(data) <= 256 << 10:
            write(threedxml, base, data)
            write(zips, base, data)
        entries = archive_entries(path)
        manifest = entries.get("Manifest.xml", b"")
        root = re.search(rb"<Root>\s*([^<]*?)\s*</Root>", manifest)
        model = entries.get(root.group(1).decode("utf-8", "replace"), b"") if root else b""
        manifest = re.sub(rb"<Root>[^<]*</Root>", b"<Root>Root.3dxml</Root>", manifest)
        write(threedxml, base + ".parts", manifest + b"\0" + model)
        write(xml, base + ".Manifest.xml", manifest)
        write(xml, base + ".root.xml", model)
    write(xml, "entities.xml", '<?xml version="1.0"?>\n<!DOCTYPE d [<!ENTITY e "x&amp;y">]>\n'
          '<d a="&e;" b=\'<>\'><!-- c --><![CDATA[<Object name="n">]]><e/>&e;</d>\n')
    memory = io.BytesIO()
    with zipfile.ZipFile(memory, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Document.xml", "<Document><ObjectData/></Document>")
        archive.writestr("empty", "")
    write(zips, "small.zip", memory.getvalue())


STEP_HEADER = ("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
               "FILE_NAME('seed','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
               "ENDSEC;\nDATA;\n")


# A unit square on z = 0: points #1-#4, vertices #5-#8, edges #13-#16, its face #22; then
# whatever `tail` adds, numbered from #30.
def square_step(tail):
    lines = ["#%d=CARTESIAN_POINT('',(%d.,%d.,0.));" % (k + 1, x, y)
             for k, (x, y) in enumerate([(0, 0), (1, 0), (1, 1), (0, 1)])]
    lines += ["#%d=VERTEX_POINT('',#%d);" % (k + 5, k + 1) for k in range(4)]
    lines += ["#9=DIRECTION('',(1.,0.,0.));", "#10=VECTOR('',#9,1.);", "#11=LINE('',#1,#10);",
              "#12=DIRECTION('',(0.,0.,1.));"]
    lines += ["#%d=EDGE_CURVE('',#%d,#%d,#11,.T.);" % (13 + k, 5 + k, 5 + (k + 1) % 4) for k in range(4)]
    lines += ["#%d=ORIENTED_EDGE('',*,*,#%d,.T.);" % (17 + k, 13 + k) for k in range(4)]
    lines += ["#21=EDGE_LOOP('',(#17,#18,#19,#20));", "#23=FACE_OUTER_BOUND('',#21,.T.);",
              "#24=AXIS2_PLACEMENT_3D('',#1,#12,#9);", "#25=PLANE('',#24);",
              "#22=ADVANCED_FACE('',(#23),#25,.T.);"]
    return STEP_HEADER + "\n".join(lines + tail) + "\nENDSEC;\nEND-ISO-10303-21;\n"


def step_seeds(corpus, out):
    made = {
        "shells_sharing_a_face": square_step(["#30=OPEN_SHELL('',(#22));",
                                              "#31=OPEN_SHELL('',(#22));"]),
        "face_listed_again": square_step(["#30=OPEN_SHELL('',(#22,#22,#22));"]),
        "edge_used_again": square_step(["#30=EDGE_LOOP('',(#17,#17,#17,#18,#19,#20));",
                                        "#31=FACE_OUTER_BOUND('',#30,.T.);",
                                        "#32=ADVANCED_FACE('',(#31),#25,.T.);",
                                        "#33=OPEN_SHELL('',(#32));"]),
        "placed_twice": square_step(["#30=OPEN_SHELL('',(#22));",
                                     "#31=SHELL_BASED_SURFACE_MODEL('',(#30));",
                                     "#32=SHAPE_REPRESENTATION('',(#24,#31),#1);",
                                     "#33=SHAPE_REPRESENTATION('',(#24),#1);",
                                     "#34=AXIS2_PLACEMENT_3D('',#3,#12,#9);",
                                     "#35=ITEM_DEFINED_TRANSFORMATION('','',#24,#34);",
                                     "#36=(REPRESENTATION_RELATIONSHIP('','',#32,#33)"
                                     "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#35)"
                                     "SHAPE_REPRESENTATION_RELATIONSHIP());",
                                     "#37=ITEM_DEFINED_TRANSFORMATION('','',#24,#24);",
                                     "#38=(REPRESENTATION_RELATIONSHIP('','',#32,#33)"
                                     "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#37)"
                                     "SHAPE_REPRESENTATION_RELATIONSHIP());"]),
    }
    for target in ("step_parse_fuzz", "step_table_fuzz", "engine_fuzz"):
        folder = os.path.join(out, target)
        for path in files_under(os.path.join(corpus, "step"), (".step", ".stp")):
            data = read(path)
            if len(data) <= 64 << 10:
                write(folder, os.path.basename(path), data)
        for name, text in made.items():
            write(folder, name + ".step", text)


def settings_seeds(out):
    folder = os.path.join(out, "settings_fuzz")
    write(folder, "defaults", "# Quorlin\naspect = 1\nprojection = 0\nbackground = 0\n"
          "panel_side = 1\nhide_about_on_startup = 0\n")
    write(folder, "odd", "aspect=99999999999999999999\r\nprojection =  1 \nbackground\n"
          "panel_side = -1\nhide_about_on_startup = 1\naspect = 3\n")


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    stl_seeds(corpus, out)
    obj_seeds(corpus, out)
    soup_seeds(out)
    archive_seeds(corpus, out)
    step_seeds(corpus, out)
    settings_seeds(out)


if __name__ == "__main__":
    main()
