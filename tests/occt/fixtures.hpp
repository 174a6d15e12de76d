#pragma once

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BinTools.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "occt/layer.hpp"
#include "platform/files.hpp"

// Small shapes built with OCCT and written in the formats the loader reads.
namespace quorlin::test {

inline TopoDS_Shape make_box() {
    return BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape();
}

inline TopoDS_Shape make_cylinder() {
    return BRepPrimAPI_MakeCylinder(5.0, 10.0).Shape();
}

// A prism whose outline bends by `degrees` at (10, 0): the two side faces there meet at that
// angle, every other edge is at 80 degrees or more.
inline TopoDS_Shape make_bent_prism(double degrees) {
    const double rise = 10.0 * std::tan(degrees * M_PI / 180.0);
    BRepBuilderAPI_MakePolygon outline;
    outline.Add(gp_Pnt(0, 0, 0));
    outline.Add(gp_Pnt(10, 0, 0));
    outline.Add(gp_Pnt(20, rise, 0));
    outline.Add(gp_Pnt(20, 10, 0));
    outline.Add(gp_Pnt(0, 10, 0));
    outline.Close();
    const TopoDS_Face base = BRepBuilderAPI_MakeFace(outline.Wire()).Face();
    return BRepPrimAPI_MakePrism(base, gp_Vec(0, 0, 5)).Shape();
}

// Two boxes fused, the second placed by a location turned 60 degrees about the vertical: the
// faces that the fuse keeps from it carry that location on their surfaces.
inline TopoDS_Shape make_fused_boxes() {
    const TopoDS_Shape first = BRepPrimAPI_MakeBox(10.0, 10.0, 10.0).Shape();
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(5, 5, 0), gp_Dir(0, 0, 1)), 60.0 * M_PI / 180.0);
    turn.SetTranslationPart(gp_Vec(turn.TranslationPart() + gp_XYZ(4, 0, 3)));
    const TopoDS_Shape second = BRepPrimAPI_MakeBox(10.0, 10.0, 10.0).Shape().Located(turn);
    return BRepAlgoAPI_Fuse(first, second).Shape();
}

// The faces of a box but its top, as loose faces: no shell, no solid.
inline TopoDS_Shape make_open_box_faces() {
    const TopoDS_Shape box = make_box();
    BRep_Builder builder;
    TopoDS_Compound faces;
    builder.MakeCompound(faces);
    int index = 0;
    for (TopExp_Explorer it(box, TopAbs_FACE); it.More(); it.Next(), ++index) {
        if (index != 5) builder.Add(faces, it.Current());
    }
    return faces;
}

// The box's shell alone, with no solid around it.
inline TopoDS_Shape make_box_shell() {
    return TopExp_Explorer(make_box(), TopAbs_SHELL).Current();
}

// A square face of side 4 at height `z`, far from the box.
inline TopoDS_Shape make_square(double z) {
    BRepBuilderAPI_MakePolygon outline(gp_Pnt(100, 0, z), gp_Pnt(104, 0, z), gp_Pnt(104, 4, z),
                                       gp_Pnt(100, 4, z), Standard_True);
    return BRepBuilderAPI_MakeFace(outline.Wire()).Face();
}

// The given shapes in one compound.
inline TopoDS_Shape make_compound(std::initializer_list<TopoDS_Shape> shapes) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const auto& shape : shapes) builder.Add(compound, shape);
    return compound;
}

// The box's edges and nothing else.
inline TopoDS_Shape make_box_edges() {
    BRep_Builder builder;
    TopoDS_Compound edges;
    builder.MakeCompound(edges);
    for (TopExp_Explorer it(make_box(), TopAbs_EDGE); it.More(); it.Next())
        builder.Add(edges, it.Current());
    return edges;
}

inline void write_step(const TopoDS_Shape& shape, const std::filesystem::path& path) {
    occt::prepare_occt();
    STEPControl_Writer writer;
    writer.Transfer(shape, STEPControl_AsIs);
    writer.Write(path.c_str());
}

inline void write_iges(const TopoDS_Shape& shape, const std::filesystem::path& path) {
    occt::prepare_occt();
    IGESControl_Controller::Init();
    IGESControl_Writer writer("MM", 1);  // solids as B-rep entities
    writer.AddShape(shape);
    writer.ComputeModel();
    writer.Write(path.c_str());
}

inline std::string text_brep(const TopoDS_Shape& shape) {
    std::ostringstream out;
    BRepTools::Write(shape, out);
    return out.str();
}

inline std::string binary_brep(const TopoDS_Shape& shape) {
    std::ostringstream out(std::ios::binary);
    BinTools::Write(shape, out);
    return out.str();
}

struct TrailerRecord {
    std::uint32_t index;
    float r, g, b;
};

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put_f32(std::string& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

// The "CDCL" colour trailer; `count` may promise more records than are written.
inline std::string colour_trailer(const std::vector<TrailerRecord>& records, std::uint32_t count) {
    std::string out = "CDCL";
    put_u32(out, count);
    for (const auto& record : records) {
        put_u32(out, record.index);
        put_f32(out, record.r);
        put_f32(out, record.g);
        put_f32(out, record.b);
    }
    return out;
}

inline void set_name(const TDF_Label& label, const char* name) {
    TDataStd_Name::Set(label, TCollection_ExtendedString(name));
}

// An assembly "frame" with two placements, "left" and "right", of one box part "bracket"
// coloured (1.0, 0.5, 0.25); `name_components` false leaves the components unnamed.
inline void write_assembly_step(const std::filesystem::path& path, bool name_components,
                                const char* left_name = "left") {
    occt::prepare_occt();
    Handle(TDocStd_Document) document = new TDocStd_Document("XmlXCAF");
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
    const TDF_Label part = shapes->AddShape(make_box(), Standard_False);
    set_name(part, "bracket");
    colours->SetColor(part, Quantity_Color(1.0, 0.5, 0.25, Quantity_TOC_RGB), XCAFDoc_ColorGen);
    const TDF_Label frame = shapes->NewShape();
    set_name(frame, "frame");
    gp_Trsf left;
    left.SetTranslation(gp_Vec(-50, 0, 0));
    gp_Trsf right;
    right.SetTranslation(gp_Vec(50, 0, 0));
    const TDF_Label left_label = shapes->AddComponent(frame, part, TopLoc_Location(left));
    const TDF_Label right_label = shapes->AddComponent(frame, part, TopLoc_Location(right));
    if (name_components) {
        set_name(left_label, left_name);
        set_name(right_label, "right");
    }
    shapes->UpdateAssemblies();
    STEPCAFControl_Writer writer;
    writer.SetColorMode(Standard_True);
    writer.SetNameMode(Standard_True);
    writer.Transfer(document, STEPControl_AsIs);
    writer.Write(path.c_str());
}

struct FaceColour {
    int face;  // explorer index
    Quantity_Color colour;
};

// `shape` as one part, coloured on the faces listed and, when given, as a whole.
inline void write_coloured_step(const std::filesystem::path& path, const TopoDS_Shape& shape,
                                const std::vector<FaceColour>& faces, const Quantity_Color* whole) {
    occt::prepare_occt();
    Handle(TDocStd_Document) document = new TDocStd_Document("XmlXCAF");
    const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
    const Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(document->Main());
    const TDF_Label part = shapes->AddShape(shape, Standard_False);
    if (whole != nullptr) colours->SetColor(part, *whole, XCAFDoc_ColorGen);
    std::vector<TopoDS_Shape> all_faces;
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next())
        all_faces.push_back(it.Current());
    for (const auto& face : faces) {
        const TDF_Label label = shapes->AddSubShape(part, all_faces.at(face.face));
        colours->SetColor(label, face.colour, XCAFDoc_ColorSurf);
    }
    STEPCAFControl_Writer writer;
    writer.SetColorMode(Standard_True);
    writer.Transfer(document, STEPControl_AsIs);
    writer.Write(path.c_str());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    (void)platform::write_whole_file(path, bytes);
}

}  // namespace quorlin::test
