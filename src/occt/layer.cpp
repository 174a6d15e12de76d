/*
 * Turns STEP, IGES and BREP input into solid records, and measures, copies and triangulates those
 * solids with OCCT. STEP and IGES go through a document that carries colours and the assembly
 * tree; BREP is read directly, and both roads meet in `sew_loose_faces` and `solid_records`.
 * Colours are keyed by the address of a shape's shared data, so colours and shapes have to travel
 * together. `mesh_faces` stores triangles on the faces themselves, so it has to run before
 * `read_mesh`, which copies them out; `prepare_normals` may run in between. Steps that run inside
 * `guarded` report OCCT failures and lack of memory as error results.
 */
#include "occt/layer.hpp"

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_MeshProps.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <GeomLib.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <IGESControl_Controller.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Controller.hxx>
#include <Standard_Failure.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "model/geometry.hpp"
#include "occt/brep_counts.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"

// Holds one OCCT handle. Copying it shares the geometry underneath, so a triangulation stored
// through one copy is seen through the others.
struct quorlin::occt::Shape::Impl {
    TopoDS_Shape shape;
};

namespace quorlin::occt {

namespace {

constexpr const char* STEP_NO_SHAPE = "step: reader produced no shape (invalid or corrupted input)";
constexpr const char* IGES_NO_SHAPE = "iges: reader produced no shape (invalid or corrupted input)";
constexpr const char* BREP_NO_SHAPE = "brep: reader produced no shape (invalid or corrupted input)";
constexpr std::string_view LOG = "quorlin::occt";
// Upper bound on what one refill or seek exposes to a reader; the last piece is shorter.
constexpr std::size_t STREAM_CHUNK = 8192;
// Distance in model units within which the sewing joins free edges.
constexpr double SEWING_TOLERANCE = 1e-7;

// The layer's two kinds of failure, as the text callers show.
Error io_error(const std::string& message) {
    return make_error("IO failed: " + message);
}

Error tesselation_error() {
    return make_error("Tesselation failed");
}

// OCCT reports impossible data by throwing; the message names the failure, not the input.
std::string failure_text(const Standard_Failure& failure) {
    const char* text = failure.GetMessageString();
    std::string name = failure.DynamicType()->Name();
    // OCCT may raise a failure without text; the type name then stands alone, otherwise it comes
    // first, followed by a colon and the text.
    if (text == nullptr || *text == '\0') return name;
    return name + ": " + text;
}

// Copies the handle with its placement and orientation, not the geometry.
Shape wrap(const TopoDS_Shape& shape) {
    return Shape(std::make_unique<Shape::Impl>(Shape::Impl{shape}));
}

// The reference points into the Shape's own Impl, so it ends when that Shape is destroyed or
// assigned to. A moved-from Shape has no Impl and must not be passed here.
const TopoDS_Shape& raw(const Shape& shape) {
    return shape.impl().shape;
}

// The id is the address of the shared TShape, without placement or orientation: two placed
// instances of one part have the same id, and so one colour entry. It means something only while a
// handle keeps the TShape alive, because a freed address can be given to another shape.
ShapeId id_of(const TopoDS_Shape& shape) {
    return static_cast<ShapeId>(reinterpret_cast<std::uintptr_t>(shape.TShape().get()));
}

// Quantity_TOC_RGB asks for linear components from 0 to 1, not sRGB ones.
OcctColour colour_from(const Quantity_Color& colour) {
    Standard_Real r = 0, g = 0, b = 0;
    colour.Values(r, g, b, Quantity_TOC_RGB);
    return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

// Serves bytes already in memory to OCCT's readers a chunk at a time, and answers positions
// so a reader may tell where it stopped.
class ChunkedBytes : public std::streambuf {
public:
    // The stream buffer interface wants `char*`, hence the const_cast; the bytes are only read.
    // The get area starts empty, so the first read goes to `underflow`. The bytes are not copied
    // and must outlive the buffer.
    explicit ChunkedBytes(std::string_view bytes)
        : begin_(const_cast<char*>(bytes.data())), end_(begin_ + bytes.size()) {
        setg(begin_, begin_, begin_);
    }

protected:
    // Opens the next chunk once the current one is used up. With 20000 bytes the get area ends at
    // 8192, then 16384, then 20000, and the call after that reports end of file. Its start stays
    // at `begin_`, so `gptr() - begin_` is the absolute position in the data.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        char* next = gptr();
        if (next >= end_) return traits_type::eof();
        const std::size_t left = static_cast<std::size_t>(end_ - next);
        setg(begin_, next, next + std::min(left, STREAM_CHUNK));
        return traits_type::to_int_type(*gptr());
    }

    // `tellg` arrives here as offset 0 from the current position and gets that position back. An
    // offset from the beginning keeps base 0. The range check is left to `seekpos`.
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur) base = gptr() - begin_;
        if (dir == std::ios_base::end) base = end_ - begin_;
        return seekpos(pos_type(base + offset), which);
    }

    // A position before the start or past the end fails with -1 and leaves the get area as it was.
    // The end itself is allowed: it gives an empty get area, and the next read then reports end of
    // file.
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        const off_type at = off_type(position);
        if (!(which & std::ios_base::in) || at < 0 || at > end_ - begin_)
            return pos_type(off_type(-1));
        char* next = begin_ + at;
        setg(begin_, next, std::min(next + STREAM_CHUNK, end_));
        return position;
    }

    // Consulted when the current chunk is used up; tells how many bytes lie beyond it, so that
    // `in_avail` does not stop at a chunk border.
    std::streamsize showmanyc() override { return end_ - gptr(); }

private:
    char* begin_;
    char* end_;
};

// Writes one code point as one to four bytes, six bits in each byte after the first. 0x20AC takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC. Surrogates are not
// checked here; `node_name_text` filters them out first.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Control characters would break the one-line tree rows; lone surrogates have no UTF-8 form.
std::string node_name_text(const TCollection_ExtendedString& text) {
    std::string out;
    const Standard_ExtString units = text.ToExtString();
    const int length = text.Length();
    for (int i = 0; i < length; ++i) {
        const std::uint32_t unit = units[i];
        if (unit < 32) {
            out += '?';
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate at the very end has no partner; 0 stands in for it, fails the range
            // test below and yields '?'.
            const std::uint32_t low = i + 1 < length ? units[i + 1] : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra increment then skips the low half, which would otherwise be
                // written again as '?'.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
            } else {
                out += '?';
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += '?';
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

TCollection_ExtendedString label_name(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    if (label.FindAttribute(TDataStd_Name::GetID(), name)) return name->Get();
    return {};
}

// OCCT's own label entries ("=>[0:1:1:2]"): exporters built on OCCT write them as instance
// names, and OCCT names unnamed links that way when it reads. They mean nothing to a user.
bool is_label_entry(const TCollection_ExtendedString& name) {
    const Standard_ExtString units = name.ToExtString();
    const int length = name.Length();
    // Five characters is the shortest entry, as in "=>[1]"; the length test comes first so that
    // the fixed positions exist.
    if (length < 5 || units[0] != '=' || units[1] != '>' || units[2] != '[' ||
        units[length - 1] != ']')
        return false;
    // Tells whether the last character was a digit, which a colon and the closing bracket both
    // need. "0:1:12" passes; "0::1", ":1" and "0:" do not.
    bool after_digit = false;
    for (int i = 3; i < length - 1; ++i) {
        if (units[i] >= '0' && units[i] <= '9') {
            after_digit = true;
        } else if (units[i] == ':' && after_digit) {
            after_digit = false;
        } else {
            return false;
        }
    }
    return after_digit;
}

// The label's name, or nothing when it has none or only a label entry.
TCollection_ExtendedString instance_name(const TDF_Label& label) {
    TCollection_ExtendedString name = label_name(label);
    if (is_label_entry(name)) return {};
    return name;
}

// What a document yields. Entry i of `assembly.solid_nodes` belongs to the i-th solid met when
// exploring `shape`, so the two must be built from the same final shape.
struct DocumentShapes {
    TopoDS_Shape shape;
    ColourMap colours;
    ReaderAssembly assembly;
};

// Visits the labels at all depths, not just the direct children, so colours given to components
// and subshapes are found too. A surface colour is preferred to a general one. When two labels
// colour the same shape, the one visited later replaces the earlier.
void collect_label_colours(const TDF_Label& main, XCAFDoc_ColorTool& colour_tool,
                           ColourMap& colours) {
    for (TDF_ChildIterator it(main, Standard_True); it.More(); it.Next()) {
        const TDF_Label label = it.Value();
        if (!XCAFDoc_ShapeTool::IsShape(label)) continue;
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
        if (shape.IsNull()) continue;
        Quantity_Color colour;
        if (!colour_tool.GetColor(label, XCAFDoc_ColorSurf, colour) &&
            !colour_tool.GetColor(label, XCAFDoc_ColorGen, colour))
            continue;
        const OcctColour rgb = colour_from(colour);
        if (shape.ShapeType() == TopAbs_FACE) {
            colours[id_of(shape)] = rgb;
            continue;
        }
        // A colour on an assembly, a compound or a solid is handed to each solid inside. A shape
        // that is neither a face nor holds a solid, such as a lone edge, leaves no entry.
        for (TopExp_Explorer solids(shape, TopAbs_SOLID); solids.More(); solids.Next())
            colours[id_of(solids.Current())] = rgb;
    }
}

// If OCCT's builder does not finish, the shell is put into a bare solid as it stands, so its faces
// still reach the records, which are gathered by solid.
TopoDS_Solid solid_of(const TopoDS_Shell& shell) {
    BRepBuilderAPI_MakeSolid make_solid(shell);
    if (make_solid.IsDone()) return make_solid.Solid();
    TopoDS_Solid solid;
    BRep_Builder builder;
    builder.MakeSolid(solid);
    builder.Add(solid, shell);
    return solid;
}

// A solid is made of shells, so a lone face needs a shell around it before `solid_of` can take it.
TopoDS_Shell shell_of(const TopoDS_Shape& face) {
    TopoDS_Shell shell;
    BRep_Builder builder;
    builder.MakeShell(shell);
    builder.Add(shell, face);
    return shell;
}

// Faces outside every solid are sewn; every face of the sewn result is kept, each shell as a
// solid and each face the sewing left outside a shell as a solid of its own, so that none is
// lost to the model. Without such faces the shape is returned as it is.
TopoDS_Shape sew_loose_faces(const TopoDS_Shape& shape, ColourMap& colours) {
    // Faces are remembered by id, so a face that also occurs outside its solid, even placed
    // elsewhere, counts as belonging to the solid and is not sewn a second time.
    std::unordered_set<ShapeId> solid_faces_seen;
    std::vector<TopoDS_Shape> solids;
    for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next()) {
        solids.push_back(it.Current());
        for (TopExp_Explorer faces(it.Current(), TopAbs_FACE); faces.More(); faces.Next())
            solid_faces_seen.insert(id_of(faces.Current()));
    }
    // The three true flags turn on the sewing itself, the analysis of degenerate shapes and the
    // cutting of free edges; the false one leaves non-manifold processing off.
    BRepBuilderAPI_Sewing sewing(SEWING_TOLERANCE, Standard_True, Standard_True, Standard_True,
                                 Standard_False);
    std::vector<TopoDS_Shape> loose;
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
        if (solid_faces_seen.count(id_of(it.Current())) != 0) continue;
        loose.push_back(it.Current());
        sewing.Add(it.Current());
    }
    if (loose.empty()) return shape;
    sewing.Perform();
    const TopoDS_Shape sewn = sewing.SewedShape();

    BRep_Builder builder;
    TopoDS_Compound result;
    builder.MakeCompound(result);
    // Existing solids go in first and keep their order, followed by sewn shells and then single
    // faces. The explorer has already folded the parents' placements into each solid, so the flat
    // compound keeps them where they were, and `transfer_document` can still match them to
    // assembly nodes.
    for (const auto& solid : solids) builder.Add(result, solid);
    for (TopExp_Explorer it(sewn, TopAbs_SHELL); it.More(); it.Next())
        builder.Add(result, solid_of(TopoDS::Shell(it.Current())));
    // The third argument skips faces inside a shell, which the loop above has already turned into
    // solids.
    for (TopExp_Explorer it(sewn, TopAbs_FACE, TopAbs_SHELL); it.More(); it.Next())
        builder.Add(result, solid_of(shell_of(it.Current())));
    // Sewing may replace a face by a new one, and a new face has a new id. Its colour is entered
    // under that id as well, or the face would lose it. The old entry stays in the map.
    for (const auto& face : loose) {
        const auto found = colours.find(id_of(face));
        if (found == colours.end() || !sewing.IsModified(face)) continue;
        // Taken by value so that the insertion below does not depend on `found`.
        const OcctColour rgb = found->second;
        colours[id_of(sewing.Modified(face))] = rgb;
    }
    return result;
}

// What the levels of the recursion share: the growing node list, and a map from each placed solid
// to the index of its node. Keys compare shared data and placement but not orientation, so two
// instances of one part at different places are two keys.
struct AssemblyWalk {
    std::vector<ReaderNode>& nodes;
    TopTools_DataMapOfShapeInteger& bindings;
};

// Adds the node for `label`, then those of its components, depth first, so a parent's index is
// lower than its children's. `location` is the placement gathered from the root down to this
// label.
void walk_assembly(const TDF_Label& label, const TopLoc_Location& location,
                   std::optional<std::uint64_t> parent, AssemblyWalk& walk) {
    // A component label is a reference to the label of the part it places. The components and the
    // shape come from the part, while the placement belongs to the component.
    TDF_Label referred = label;
    if (XCAFDoc_ShapeTool::IsReference(label)) XCAFDoc_ShapeTool::GetReferredShape(label, referred);

    // The instance's own name wins, then the part's, then "?".
    TCollection_ExtendedString name = instance_name(label);
    if (name.IsEmpty()) name = instance_name(referred);
    // Read before the push, so it is the position the new node takes and the parent index its
    // components receive.
    const std::uint64_t index = walk.nodes.size();
    walk.nodes.push_back({parent, name.IsEmpty() ? std::string("?") : node_name_text(name)});

    if (XCAFDoc_ShapeTool::IsAssembly(referred)) {
        TDF_LabelSequence components;
        // False asks for the direct components only; the recursion adds the deeper levels, one
        // node for each.
        XCAFDoc_ShapeTool::GetComponents(referred, components, Standard_False);
        for (const TDF_Label& component : components)
            walk_assembly(component, location * XCAFDoc_ShapeTool::GetLocation(component), index,
                          walk);
        return;
    }
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(referred);
    if (shape.IsNull()) return;
    // `Located` replaces a placement instead of adding to it, so the shape's own one is multiplied
    // back in.
    const TopoDS_Shape placed = shape.Located(location * shape.Location());
    for (TopExp_Explorer it(placed, TopAbs_SOLID); it.More(); it.Next()) {
        // The first node to claim a solid keeps it; the same part at the same place under a later
        // node does not rebind it.
        if (!walk.bindings.IsBound(it.Current()))
            walk.bindings.Bind(it.Current(), static_cast<Standard_Integer>(index));
    }
}

// Keeps just the colours whose face or solid occurs in the final shape. Entries for faces replaced
// by sewing go, since once such a face is freed its address could come to name some other shape.
ColourMap export_colours(const TopoDS_Shape& shape, const ColourMap& colours) {
    ColourMap exported;
    for (const TopAbs_ShapeEnum kind : {TopAbs_FACE, TopAbs_SOLID}) {
        for (TopExp_Explorer it(shape, kind); it.More(); it.Next()) {
            const auto found = colours.find(id_of(it.Current()));
            if (found != colours.end()) exported[found->first] = found->second;
        }
    }
    return exported;
}

std::optional<DocumentShapes> transfer_document(const Handle(TDocStd_Document) & document) {
    const TDF_Label main = document->Main();
    const Handle(XCAFDoc_ShapeTool) shape_tool = XCAFDoc_DocumentTool::ShapeTool(main);
    const Handle(XCAFDoc_ColorTool) colour_tool = XCAFDoc_DocumentTool::ColorTool(main);

    TDF_LabelSequence free_labels;
    shape_tool->GetFreeShapes(free_labels);
    BRep_Builder builder;
    TopoDS_Compound compound;
    // A compound without children is still not a null shape, so a document without free shapes
    // leads to an empty list of solids, not to the "no shape" error.
    builder.MakeCompound(compound);
    for (const TDF_Label& label : free_labels) {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
        if (!shape.IsNull()) builder.Add(compound, shape);
    }

    ColourMap colours;
    // Colours have to be collected before the sewing, which needs them to carry a replaced face's
    // colour over to its new id.
    collect_label_colours(main, *colour_tool, colours);
    DocumentShapes result;
    result.shape = sew_loose_faces(compound, colours);
    result.colours = export_colours(result.shape, colours);

    TopTools_DataMapOfShapeInteger bindings;
    AssemblyWalk walk{result.assembly.nodes, bindings};
    // Each free label is a root: no parent, and identity as the starting placement.
    for (const TDF_Label& label : free_labels) walk_assembly(label, TopLoc_Location(), {}, walk);
    for (TopExp_Explorer it(result.shape, TopAbs_SOLID); it.More(); it.Next()) {
        // A solid made by sewing has no node, yet an empty entry is still pushed: leaving it out
        // would shift the later entries against the solids.
        std::optional<std::uint64_t> node;
        if (bindings.IsBound(it.Current())) {
            const Standard_Integer index = bindings.Find(it.Current());
            if (index >= 0) node = static_cast<std::uint64_t>(index);
        }
        result.assembly.solid_nodes.push_back(node);
    }
    return result;
}

// The records share shapes with the reader and the document, never their containers, so
// these can be freed while the records are meshed: OCCT counts shape references atomically.
std::jthread release_in_background(std::unique_ptr<STEPCAFControl_Reader> reader,
                                   Handle(TDocStd_Document) document) {
    // The closure takes over both handles, so the freeing is done by the thread that runs it.
    auto release = [reader = std::move(reader), document = std::move(document)]() mutable {
        document.Nullify();
        reader.reset();
    };
    try {
        // A jthread joins when destroyed, so whoever holds the result waits for the freeing at
        // that point at the latest.
        return std::jthread(std::move(release));
    } catch (const std::system_error&) {
        return {};  // no thread to be had: they are freed on the way out of this call
    }
}

// The solids share one colour map through a shared pointer instead of a copy each. Their face and
// edge lists start unset and are filled on first use by `solid_faces` and `solid_edges`.
std::vector<OcctSolid> solid_records(const TopoDS_Shape& shape, ColourMap colours) {
    auto shared = std::make_shared<const ColourMap>(std::move(colours));
    std::vector<OcctSolid> solids;
    for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next())
        solids.push_back(OcctSolid{wrap(it.Current()), shared, {}, {}});
    return solids;
}

Result<ReaderOutput> records_of(std::optional<DocumentShapes> document, const char* no_shape) {
    if (!document || document->shape.IsNull()) return io_error(no_shape);
    ReaderOutput output;
    output.solids = solid_records(document->shape, std::move(document->colours));
    output.assembly = std::move(document->assembly);
    return output;
}

// Runs one OCCT step, turning anything OCCT throws into the layer's error.
template <class T, class Body>
Result<T> guarded(Body&& body) {
    // An error the body returns passes through unchanged. Exceptions other than the two caught
    // here travel on to the caller.
    try {
        return body();
    } catch (const Standard_Failure& failure) {
        return io_error(failure_text(failure));
    } catch (const std::bad_alloc&) {
        return io_error("out of memory");
    }
}

// OCCT throwing on broken input means its reader produced no shape.
template <class Body>
Result<ReaderOutput> no_shape_on_failure(const char* no_shape, Body&& body) {
    // The detail goes to the debug log and the caller gets the fixed text. std::bad_alloc is not
    // caught here: it reaches the surrounding `guarded`, so lack of memory is not reported as
    // broken input.
    try {
        return body();
    } catch (const Standard_Failure& failure) {
        log::debug(LOG, "{}", failure_text(failure));
        return io_error(no_shape);
    }
}

// OCCT's box as the model's; a void box is an empty one.
model::Box box_of(const Bnd_Box& box) {
    model::Box out;
    // The test has to come first, because `Get` throws on a void box.
    if (box.IsVoid()) return out;
    box.Get(out.min[0], out.min[1], out.min[2], out.max[0], out.max[1], out.max[2]);
    return out;
}

std::string_view without_leading_blanks(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' ||
                                    bytes[start] == '\n' || bytes[start] == '\r'))
        ++start;
    return bytes.substr(start);
}

// Decides which BREP reader is used: either heading, after optional blanks, means text, and
// anything else is read as binary.
bool has_text_brep_header(std::string_view bytes) {
    const std::string_view rest = without_leading_blanks(bytes);
    return rest.starts_with("CASCADE Topology") || rest.starts_with("DBRep_DrawableShape");
}

// Built up by shifts, so the host's byte order does not matter: 01 02 00 00 gives 0x0201 = 513.
// The caller guarantees four readable bytes.
std::uint32_t read_u32_le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float read_f32_le(const unsigned char* p) {
    const std::uint32_t bits = read_u32_le(p);
    float value = 0;
    // Copies the bit pattern; reading an integer through a float pointer would be undefined
    // behaviour.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The "CDCL" trailer after binary shape data: records addressing solids then faces.
ColourMap read_colour_trailer(const TopoDS_Shape& shape, std::string_view trailer) {
    ColourMap colours;
    // Layout: the four-byte tag, a 32-bit count, then 16 bytes for each record, holding an index
    // and three floats. Without the tag or the count there are no colours, which is not an error.
    if (trailer.size() < 8 || !trailer.starts_with("CDCL")) return colours;
    const auto* bytes = reinterpret_cast<const unsigned char*>(trailer.data());
    // Widened to 64 bits before it is multiplied. A trailer shorter than its count needs is
    // ignored as a whole: a count of 2 needs 8 + 16 * 2 = 40 bytes.
    const std::uint64_t count = read_u32_le(bytes + 4);
    // 8 + 16 n fits in 64 bits for any 32-bit n.
    if (8 + 16 * count > trailer.size()) return colours;

    // Rebuilds the numbering the records use: with 2 solids, indices 0 and 1 are the solids and 2
    // is the first face. Repeated faces count each time they are met. The shape has to be the one
    // just read, as sewing could change this order.
    std::vector<TopoDS_Shape> addressed;
    for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next())
        addressed.push_back(it.Current());
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next())
        addressed.push_back(it.Current());
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* record = bytes + 8 + 16 * i;
        const std::uint32_t index = read_u32_le(record);
        // A record pointing past the list is skipped; the others still apply.
        if (index >= addressed.size()) continue;
        colours[id_of(addressed[index])] = {read_f32_le(record + 4), read_f32_le(record + 8),
                                            read_f32_le(record + 12)};
    }
    return colours;
}

// A face keeps its own colour, else takes the colour of the last given solid holding it. Looked
// up per meshed face rather than by copying each solid's map, which holds the whole file's.
std::optional<OcctColour> face_colour(std::span<const OcctSolid> solids,
                                      const std::vector<std::unordered_set<ShapeId>>& faces_of,
                                      ShapeId face) {
    // Counts down without wrapping the unsigned index: three solids give 2, 1, 0. `faces_of` must
    // be parallel to `solids`.
    for (std::size_t i = solids.size(); i-- > 0;) {
        const ColourMap* colours = solids[i].colours.get();
        // Solids from `topology_copies` have no colour map.
        if (colours == nullptr) continue;
        if (const auto own = colours->find(face); own != colours->end()) return own->second;
        if (faces_of[i].count(face) == 0) continue;
        // A solid that holds the face but has no colour itself does not end the search; earlier
        // solids are tried next.
        if (const auto whole = colours->find(shape_id(solids[i])); whole != colours->end())
            return whole->second;
    }
    return std::nullopt;
}

// BRepMesh leaves normals out; take them from the surface at each node, else from the
// triangles around it. The nodes sit in the frame of the face at identity, and so must the
// normals: the surface is asked of the unplaced face and its own location, if any, applied.
bool ensure_normals(const TopoDS_Face& face, const Handle(Poly_Triangulation) & triangulation) {
    // The normals are written into the triangulation, which placed instances share. A second call
    // ends here, but two threads must not work on the same triangulation at once.
    if (triangulation->HasNormals()) return true;
    // Gives each node a normal from its triangles first; the loop below then overwrites those for
    // which the surface has an answer.
    triangulation->ComputeNormals();
    const TopoDS_Face unplaced = TopoDS::Face(face.Located(TopLoc_Location()));
    TopLoc_Location surface_location;
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(unplaced, surface_location);
    if (surface.IsNull() || !triangulation->HasUVNodes()) return triangulation->HasNormals();
    const gp_Trsf surface_placement = surface_location.Transformation();
    for (Standard_Integer i = 1; i <= triangulation->NbNodes(); ++i) {
        gp_Dir normal;
        // A status above 1 means that the surface has no usable normal at this point; the one from
        // the triangles stays.
        if (GeomLib::NormEstim(surface, triangulation->UVNode(i), Precision::Confusion(), normal) >
            1)
            continue;
        triangulation->SetNormal(i, normal.Transformed(surface_placement));
    }
    return triangulation->HasNormals();
}

model::Vec3 placed_normal(const Handle(Poly_Triangulation) & triangulation, Standard_Integer i,
                          const gp_Trsf& placement, bool reversed) {
    gp_Vec3f raw_normal;
    triangulation->Normal(i, raw_normal);
    gp_Vec normal(raw_normal.x(), raw_normal.y(), raw_normal.z());
    const double length = normal.Magnitude();
    // Written as a negated comparison so that a NaN length is caught as well as a tiny one. Such a
    // node gets a zero normal, because building a direction from a vector without length throws.
    if (!(length > gp::Resolution())) return {0.0, 0.0, 0.0};
    gp_Dir direction(normal / length);
    direction.Transform(placement);
    // The stored normal follows the surface; a reversed face has its outer side on the other side.
    const double sign = reversed ? -1.0 : 1.0;
    return {sign * direction.X(), sign * direction.Y(), sign * direction.Z()};
}

// Copies one face's triangles out; false when the node count outgrows 32-bit indices.
bool append_face_mesh(const TopoDS_Face& face, OcctMesh& mesh) {
    TopLoc_Location location;
    const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
    // A face without triangles, or without normals to be had, adds nothing and is not treated as a
    // failure.
    if (triangulation.IsNull() || !ensure_normals(face, triangulation)) return true;

    // The number of nodes already in the mesh, which is the index this face's first node will get.
    const std::uint64_t offset = mesh.positions.size();
    const Standard_Integer nodes = triangulation->NbNodes();
    // Summed in 64 bits and checked before anything is appended, so the index casts below cannot
    // overflow.
    if (offset + static_cast<std::uint64_t>(nodes) > std::numeric_limits<std::uint32_t>::max())
        return false;
    const gp_Trsf placement = location.Transformation();
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    for (Standard_Integer i = 1; i <= nodes; ++i) {
        const gp_Pnt point = triangulation->Node(i).Transformed(placement);
        mesh.positions.push_back({point.X(), point.Y(), point.Z()});
        mesh.normals.push_back(placed_normal(triangulation, i, placement, reversed));
    }
    const ShapeId face_id = id_of(face);
    const auto base = static_cast<std::uint32_t>(offset);
    for (Standard_Integer t = 1; t <= triangulation->NbTriangles(); ++t) {
        Standard_Integer a = 0, b = 0, c = 0;
        triangulation->Triangle(t).Get(a, b, c);
        // Swapping two corners turns the winding round, in step with the normals that
        // `placed_normal` flips.
        if (reversed) std::swap(b, c);
        // OCCT counts nodes from 1 within the face. With 100 nodes already in the mesh, triangle
        // (1, 2, 3) becomes 100, 101, 102, or 100, 102, 101 on a reversed face.
        mesh.indices.push_back(base + static_cast<std::uint32_t>(a - 1));
        mesh.indices.push_back(base + static_cast<std::uint32_t>(b - 1));
        mesh.indices.push_back(base + static_cast<std::uint32_t>(c - 1));
        // One id for each triangle, so `indices` is three times as long as `face_ids`.
        mesh.face_ids.push_back(face_id);
    }
    return true;
}

// The map keeps an edge once, in the order first met and whatever its orientation: a box gives 12
// edges, where a plain explorer would meet 24.
std::vector<Shape> edges_of(const TopoDS_Shape& shape) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape, TopAbs_EDGE, map);
    std::vector<Shape> edges;
    edges.reserve(static_cast<std::size_t>(map.Extent()));
    for (Standard_Integer i = 1; i <= map.Extent(); ++i) edges.push_back(wrap(map(i)));
    return edges;
}

}  // namespace

// A default Shape does have an Impl, with a null OCCT shape in it, so it can be copied and passed
// on.
Shape::Shape() : impl_(std::make_unique<Impl>()) {}
Shape::Shape(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Dereferences the source's Impl, so a moved-from Shape must not be copied.
Shape::Shape(const Shape& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Shape::Shape(Shape&& other) noexcept = default;
Shape& Shape::operator=(const Shape& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
Shape& Shape::operator=(Shape&& other) noexcept = default;
Shape::~Shape() = default;
// Also true for a moved-from Shape, whose Impl pointer is empty.
bool Shape::is_null() const {
    return !impl_ || impl_->shape.IsNull();
}

namespace {

// Swallows whatever is written to it.
class NullBuffer final : public std::streambuf {
protected:
    // Anything but end of file means success, so the stream above does not go into a failed state;
    // `not_eof` also covers the case where `c` is end of file itself.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

// Runs its body once for the process. Threads that arrive during the first run wait for it, so
// each reader calls this before it creates any OCCT reader object.
void prepare_occt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Some OCCT readers complain on std::cout directly, past the messenger; our programs
        // never write to std::cout (reports go through stdio), so it is silenced for good.
        // Never destroyed: std::cout is flushed at exit after function statics are gone.
        static auto* const silence = new NullBuffer;
        std::cout.rdbuf(silence);
        try {
            Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
            STEPControl_Controller::Init();
            IGESControl_Controller::Init();
        } catch (const Standard_Failure&) {
            // A reader that is not registered fails later with its own message.
        }
    });
}

Result<ReaderOutput> read_step_shapes(std::string_view bytes) {
    prepare_occt();
    return guarded<ReaderOutput>([&]() -> Result<ReaderOutput> {
        // On the heap, so that ownership can pass to the releasing thread below.
        auto reader = std::make_unique<STEPCAFControl_Reader>();
        reader->SetColorMode(Standard_True);
        ChunkedBytes buffer(bytes);
        std::istream stream(&buffer);
        // Declared outside the inner lambda because the release step after it still needs the
        // document.
        Handle(TDocStd_Document) document;
        auto output = no_shape_on_failure(STEP_NO_SHAPE, [&]() -> Result<ReaderOutput> {
            if (reader->ChangeReader().ReadStream("stream", stream) != IFSelect_RetDone)
                return io_error(STEP_NO_SHAPE);
            document = new TDocStd_Document("XmlXCAF");
            if (!reader->Transfer(document)) return io_error(STEP_NO_SHAPE);
            return records_of(transfer_document(document), STEP_NO_SHAPE);
        });
        // Done only on success and after the records exist: they hold their own references to the
        // shapes. After a failure the reader is freed here, on the way out.
        if (output) output->release = release_in_background(std::move(reader), document);
        return output;
    });
}

Result<ReaderOutput> read_iges_shapes(const std::string& path) {
    prepare_occt();
    // OCCT's IGES reader keeps process-wide state of its own.
    static std::mutex iges_lock;
    // Held over the read, the transfer and the sewing. The reader is created inside the lambda and
    // so is destroyed before the lock is let go.
    const std::lock_guard<std::mutex> hold(iges_lock);
    return guarded<ReaderOutput>([&]() -> Result<ReaderOutput> {
        // `prepare_occt` swallows a failure to register; repeated here, the failure reaches the
        // caller as an error.
        IGESControl_Controller::Init();
        IGESCAFControl_Reader reader;
        reader.SetColorMode(Standard_True);
        reader.SetNameMode(Standard_True);
        reader.SetLayerMode(Standard_True);
        return no_shape_on_failure(IGES_NO_SHAPE, [&]() -> Result<ReaderOutput> {
            if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return io_error(IGES_NO_SHAPE);
            Handle(TDocStd_Document) document = new TDocStd_Document("XmlXCAF");
            if (!reader.Transfer(document)) return io_error(IGES_NO_SHAPE);
            return records_of(transfer_document(document), IGES_NO_SHAPE);
        });
    });
}

Result<std::vector<OcctSolid>> read_brep_shapes(std::istream& input) {
    // Cleared so that a value left by an earlier call is not taken for this read's error. If the
    // read fails without setting errno, EIO is reported.
    errno = 0;
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // A file buffer throws on a read error (a folder, an I/O fault) past the stream's mask.
        return io_error(platform::errno_text(errno != 0 ? errno : EIO));
    } catch (const std::bad_alloc&) {
        return io_error("out of memory");
    }
    if (input.bad()) return io_error(platform::errno_text(errno != 0 ? errno : EIO));
    return read_brep_shapes(std::string_view(bytes));
}

Result<std::vector<OcctSolid>> read_brep_shapes(std::string_view bytes) {
    prepare_occt();
    return guarded<std::vector<OcctSolid>>([&]() -> Result<std::vector<OcctSolid>> {
        // Taken from the leading bytes alone; it selects the reader, the stream's error mask and
        // whether a trailer is looked for.
        const bool text = has_text_brep_header(bytes);
        if (text && !text_brep_counts_fit(bytes)) return io_error(BREP_NO_SHAPE);
        // OCCT's text reader loops for ever on data that ends early: reaching the end is
        // made an error, and a blank is added so a well-formed file never reaches it. A number
        // that does not read (a letter, or one past 32 bits) is an error too: the reader's loops
        // otherwise go on with the value they last held, on a stream that reads nothing more.
        const std::string text_bytes = text ? std::string(bytes) + "\n" : std::string();
        // Text is read from the padded copy, which has to outlive this buffer; binary data is read
        // in place without a copy.
        ChunkedBytes buffer(text ? std::string_view(text_bytes) : bytes);
        std::istream stream(&buffer);
        stream.exceptions(text ? std::ios::eofbit | std::ios::failbit | std::ios::badbit
                               : std::ios::eofbit | std::ios::badbit);
        TopoDS_Shape shape;
        ColourMap colours;
        try {
            if (text) {
                BRep_Builder builder;
                BRepTools::Read(shape, stream, builder);
            } else {
                BinTools::Read(shape, stream);
            }
        } catch (const std::ios_base::failure&) {
            return io_error(BREP_NO_SHAPE);
        } catch (const Standard_Failure& failure) {
            log::debug(LOG, "brep: {}", failure_text(failure));
            return io_error(BREP_NO_SHAPE);
        }
        if (shape.IsNull()) return io_error(BREP_NO_SHAPE);
        if (!text) {
            // Exceptions are switched off and the state cleared so that `tellg` can answer, with
            // -1 at worst, instead of throwing.
            stream.exceptions(std::ios::goodbit);
            stream.clear();
            const std::streamoff stop = stream.tellg();
            // What follows the shape data is the trailer: if the reader stops at 1000 of 1072
            // bytes, 72 bytes remain, enough for 8 + 16 * 4, four records. This has to happen
            // before the sewing, as the records address the shape as read.
            if (stop >= 0 && static_cast<std::uint64_t>(stop) <= bytes.size())
                colours = read_colour_trailer(shape, bytes.substr(std::size_t(stop)));
        }
        // Surface models (faces and shells outside solids) take the road of STEP and IGES.
        const TopoDS_Shape sewn = sew_loose_faces(shape, colours);
        return solid_records(sewn, std::move(colours));
    });
}

Result<model::Box> bounding_box(const OcctSolid& solid) {
    return guarded<model::Box>([&]() -> Result<model::Box> {
        Bnd_Box box;
        // True lets OCCT take the box from a triangulation where there is one, so the result may
        // differ slightly before and after meshing.
        BRepBndLib::Add(raw(solid.shape), box, Standard_True);
        return box_of(box);
    });
}

namespace {

// The point OCCT's whole-shape volume takes its terms about: the mean of the shape's vertices
// in explorer order, else the first triangulation node.
gp_Pnt volume_origin(const TopoDS_Shape& shape) {
    gp_XYZ sum(0.0, 0.0, 0.0);
    int count = 0;
    // Counts a vertex each time it is met: a box's corner comes up six times, twice in each of its
    // three faces. Removing repeats would move the mean on uneven shapes.
    for (TopExp_Explorer it(shape, TopAbs_VERTEX); it.More(); it.Next(), ++count)
        sum += BRep_Tool::Pnt(TopoDS::Vertex(it.Current())).XYZ();
    if (count > 0) return gp_Pnt(sum / count);
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation)& triangulation =
            BRep_Tool::Triangulation(TopoDS::Face(it.Current()), location);
        if (triangulation.IsNull()) continue;
        gp_XYZ node = triangulation->Node(1).XYZ();
        // Nodes are stored in the face's own frame and have to be moved to where the face is
        // placed.
        if (!location.IsIdentity()) location.Transformation().Transforms(node);
        return gp_Pnt(node);
    }
    // Reached with neither vertices nor triangles; the sum is still the zero point.
    return gp_Pnt(sum);
}

// One face's share of the enclosed volume, about `origin`: from its surface, or from its
// triangulation when it has no surface; nothing for an internal or external face.
double face_volume_term(const TopoDS_Face& face, const gp_Pnt& origin) {
    const TopAbs_Orientation orientation = face.Orientation();
    if (orientation != TopAbs_FORWARD && orientation != TopAbs_REVERSED) return 0.0;
    TopLoc_Location location;
    if (BRep_Tool::Surface(face, location).IsNull()) {
        const Handle(Poly_Triangulation)& triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull()) return 0.0;
        BRepGProp_MeshProps props(BRepGProp_MeshProps::Vinert);
        props.SetLocation(origin);
        props.Perform(triangulation, location, orientation);
        return props.Mass();
    }
    // The term is the signed volume of the cone from `origin` to the face. For a unit cube about
    // its centre each face gives 1/3 * 1 * 0.5 = 1/6, and six of them make 1. Faces that look back
    // towards the origin count as negative, so the sum holds for any origin if the faces close.
    BRepGProp_Face surface(face);
    BRepGProp_Vinert props;
    props.SetLocation(origin);
    // A face without wires is integrated over its surface's natural bounds; otherwise the domain
    // limits the integral to the area inside its edges.
    if (face.NbChildren() == 0) {
        props.Perform(surface);
    } else {
        BRepGProp_Domain domain(face);
        props.Perform(surface, domain);
    }
    return props.Mass();
}

}  // namespace

// Face by face on the job pool (a single large solid is no longer one long task), summed in
// face order about OCCT's own origin: the total is its whole-solid call's, to rounding.
Result<double> solid_volume(const OcctSolid& solid) {
    return guarded<double>([&]() -> Result<double> {
        const TopoDS_Shape& shape = raw(solid.shape);
        const gp_Pnt origin = volume_origin(shape);
        std::vector<TopoDS_Face> faces;
        for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next())
            faces.push_back(TopoDS::Face(it.Current()));
        // Each task writes only to the slot of its own face, so the tasks need no lock.
        std::vector<double> terms(faces.size(), 0.0);
        std::vector<std::optional<std::string>> failures(faces.size());
        tbb::parallel_for(std::size_t{0}, faces.size(), [&](std::size_t i) {
            auto term = guarded<double>(
                [&]() -> Result<double> { return face_volume_term(faces[i], origin); });
            if (term) {
                terms[i] = *term;
            } else {
                failures[i] = term.error();
            }
        });
        // Scanned in face order, so which failure is reported does not depend on which task ended
        // first. The text already carries its prefix from `guarded`, hence `make_error` and not
        // `io_error`.
        for (const auto& failure : failures) {
            if (failure) return make_error(*failure);
        }
        // Rounding depends on the order of additions; the fixed order keeps the total independent
        // of how the tasks were scheduled.
        double total = 0.0;
        for (const double term : terms) total += term;
        return total;
    });
}

Result<std::vector<OcctSolid>> topology_copies(std::span<const OcctSolid> solids) {
    return guarded<std::vector<OcctSolid>>([&]() -> Result<std::vector<OcctSolid>> {
        // Each solid copied once, unplaced, on the job pool; its placed instances then place
        // that copy, so that they still share faces as the solids do.
        std::unordered_map<const TopoDS_TShape*, std::size_t> copy_of;
        std::vector<TopoDS_Shape> unplaced;
        std::vector<std::size_t> copy_index;
        copy_index.reserve(solids.size());
        for (const OcctSolid& solid : solids) {
            const TopoDS_Shape& shape = raw(solid.shape);
            // Maps shared data to a slot in `unplaced`. Two instances of part A and then one of B
            // give two slots and `copy_index` 0, 0, 1.
            const auto [found, added] = copy_of.try_emplace(shape.TShape().get(), unplaced.size());
            if (added) unplaced.push_back(shape.Located(TopLoc_Location()));
            copy_index.push_back(found->second);
        }
        std::vector<std::optional<std::string>> failures(unplaced.size());
        tbb::parallel_for(std::size_t{0}, unplaced.size(), [&](std::size_t i) {
            auto copied = guarded<void>([&]() -> Result<void> {
                // The two false flags leave geometry and mesh uncopied: the new topology refers to
                // the same surfaces and curves but starts without triangles, so it can be meshed
                // with other settings without touching the original.
                BRepBuilderAPI_Copy copy(unplaced[i], Standard_False, Standard_False);
                unplaced[i] = copy.Shape();
                return {};
            });
            if (!copied) failures[i] = copied.error();
        });
        for (const auto& failure : failures) {
            if (failure) return make_error(*failure);
        }
        std::vector<OcctSolid> copies;
        copies.reserve(solids.size());
        for (std::size_t i = 0; i < solids.size(); ++i) {
            const TopoDS_Shape& shape = raw(solids[i].shape);
            // Placement and orientation are set from the original solid. The colour map is left
            // out because its ids name the original shapes, not the copies.
            copies.push_back(OcctSolid{wrap(unplaced[copy_index[i]]
                                                .Located(shape.Location())
                                                .Oriented(shape.Orientation())),
                                       nullptr,
                                       {},
                                       {}});
        }
        return copies;
    });
}

// Fills the list on first use, in explorer order, and returns the stored one afterwards. The list
// is built aside and moved in, so an exception halfway leaves it unset. There is no lock: one
// solid must not be asked from two threads at once.
std::vector<OcctFace>& solid_faces(OcctSolid& solid) {
    if (!solid.faces) {
        std::vector<OcctFace> faces;
        for (TopExp_Explorer it(raw(solid.shape), TopAbs_FACE); it.More(); it.Next())
            faces.push_back(OcctFace{wrap(it.Current()), {}});
        solid.faces = std::move(faces);
    }
    return *solid.faces;
}

const std::vector<Shape>& solid_edges(OcctSolid& solid) {
    if (!solid.edges) solid.edges = edges_of(raw(solid.shape));
    return *solid.edges;
}

// Cached for each face, so an edge between two faces is in both lists; `shape_id` gives the same
// value for either.
const std::vector<Shape>& face_edges(OcctFace& face) {
    if (!face.edges) face.edges = edges_of(raw(face.face));
    return *face.edges;
}

ShapeId shape_id(const Shape& shape) {
    return id_of(raw(shape));
}

// Adds handles, not copies. `mesh_faces` depends on this: triangles made on the compound end up on
// the faces of the solids themselves.
Shape compound_of(std::span<const OcctSolid> solids) {
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const OcctSolid& solid : solids) builder.Add(compound, raw(solid.shape));
    return wrap(compound);
}

namespace {

// OCCT's default triangulator keeps a cell map of circumcircles whose memory grows past
// the machine's on a large B-spline patch (a terrain of 312 by 323 poles: 14 GB); its
// other Delaunay triangulator meshes the same face in a few hundred megabytes. The largest
// surfaces of ordinary CAD parts have a few thousand poles.
constexpr std::int64_t MAX_POLES_FOR_DEFAULT_TRIANGULATOR = 20'000;

// The product is taken in 64 bits; 312 by 323 poles give 100776, well past the limit. A trimmed
// surface is counted by the full surface under it, and anything that is not a B-spline counts as
// 0.
std::int64_t pole_count(const TopoDS_Face& face) {
    Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
    if (const auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
        surface = trimmed->BasisSurface();
    const auto spline = Handle(Geom_BSplineSurface)::DownCast(surface);
    return spline.IsNull() ? 0 : std::int64_t{spline->NbUPoles()} * spline->NbVPoles();
}

// The triangulator is chosen for a whole run, so one large patch is enough to switch it for all
// the given solids.
bool has_large_spline_patch(const TopoDS_Shape& shape) {
    for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
        if (pole_count(TopoDS::Face(it.Current())) > MAX_POLES_FOR_DEFAULT_TRIANGULATOR)
            return true;
    }
    return false;
}

}  // namespace

Result<void> mesh_faces(std::span<const OcctSolid> solids, const MeshParams& params) {
    return guarded<void>([&]() -> Result<void> {
        const Shape compound = compound_of(solids);
        IMeshTools_Parameters settings;
        settings.Deflection = params.linear;
        settings.Angle = params.angular;
        settings.Relative = params.relative;
        settings.InParallel = Standard_True;
        if (has_large_spline_patch(raw(compound)))
            settings.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
        // The constructor does the meshing and stores the triangles on the faces, which is why
        // nothing is returned here.
        BRepMesh_IncrementalMesh mesher(raw(compound), settings);
        if (!mesher.IsDone()) return tesselation_error();
        return {};
    });
}

// Computes in parallel the normals that `append_face_mesh` would otherwise work out face by face.
// It needs the triangles from `mesh_faces`; faces without any are passed over.
Result<void> prepare_normals(std::span<const OcctSolid> solids) {
    return guarded<void>([&]() -> Result<void> {
        // One face per triangulation: instances of a part share their faces' triangulations.
        std::unordered_set<const Poly_Triangulation*> seen;
        std::vector<TopoDS_Face> faces;
        for (const OcctSolid& solid : solids) {
            for (TopExp_Explorer it(raw(solid.shape), TopAbs_FACE); it.More(); it.Next()) {
                const TopoDS_Face& face = TopoDS::Face(it.Current());
                TopLoc_Location location;
                const Handle(Poly_Triangulation)& triangulation =
                    BRep_Tool::Triangulation(face, location);
                // Besides saving work, this keeps two tasks from writing normals into the same
                // triangulation.
                if (!triangulation.IsNull() && seen.insert(triangulation.get()).second)
                    faces.push_back(face);
            }
        }
        // OCCT's failures are caught inside each task, the first one in face order reported.
        std::vector<std::optional<std::string>> failures(faces.size());
        tbb::parallel_for(std::size_t{0}, faces.size(), [&](std::size_t i) {
            auto normals = guarded<void>([&]() -> Result<void> {
                TopLoc_Location location;
                ensure_normals(faces[i], BRep_Tool::Triangulation(faces[i], location));
                return {};
            });
            if (!normals) failures[i] = normals.error();
        });
        for (const auto& failure : failures) {
            if (failure) return make_error(*failure);
        }
        return {};
    });
}

// Counts a shared face once for each solid instance, as `read_mesh` copies it out each time. Faces
// not meshed yet add nothing.
Result<std::uint64_t> mesh_triangle_count(std::span<const OcctSolid> solids) {
    return guarded<std::uint64_t>([&]() -> Result<std::uint64_t> {
        std::uint64_t triangles = 0;
        for (const OcctSolid& solid : solids) {
            for (TopExp_Explorer it(raw(solid.shape), TopAbs_FACE); it.More(); it.Next()) {
                TopLoc_Location location;
                const Handle(Poly_Triangulation)& triangulation =
                    BRep_Tool::Triangulation(TopoDS::Face(it.Current()), location);
                if (!triangulation.IsNull())
                    triangles += static_cast<std::uint64_t>(triangulation->NbTriangles());
            }
        }
        return triangles;
    });
}

Result<OcctMesh> read_mesh(std::span<OcctSolid> solids) {
    return guarded<OcctMesh>([&]() -> Result<OcctMesh> {
        // One set of face ids for each solid, in the same order, as `face_colour` expects. Filling
        // it also fills the solids' face lists, which is why the span is not const.
        std::vector<std::unordered_set<ShapeId>> faces_of(solids.size());
        for (std::size_t i = 0; i < solids.size(); ++i) {
            for (const OcctFace& face : solid_faces(solids[i])) faces_of[i].insert(shape_id(face));
        }
        OcctMesh mesh;
        for (const OcctSolid& solid : solids) {
            for (TopExp_Explorer it(raw(solid.shape), TopAbs_FACE); it.More(); it.Next()) {
                // The partly filled mesh is dropped when the node count outgrows the indices.
                if (!append_face_mesh(TopoDS::Face(it.Current()), mesh)) return tesselation_error();
            }
        }
        // No shape lives at address 0, so this matches no real face.
        ShapeId last_face = 0;
        for (const ShapeId face : mesh.face_ids) {
            // A face's triangles lie next to each other, so the lookup runs once for a run of
            // equal ids. The id is remembered before the lookup, so that a face without a colour
            // is not searched again for each of its triangles.
            if (face == last_face || mesh.colours.count(face) != 0) continue;
            last_face = face;
            if (const auto colour = face_colour(solids, faces_of, face))
                mesh.colours.emplace(face, *colour);
        }
        return mesh;
    });
}

Result<OcctMesh> mesh_solids(std::span<OcctSolid> solids, const MeshParams& params) {
    if (auto meshed = mesh_faces(solids, params); !meshed) return make_error(meshed.error());
    return read_mesh(solids);
}

Result<std::vector<model::Vec3>> edge_polyline(const Shape& edge, const MeshParams& params) {
    return guarded<std::vector<model::Vec3>>([&]() -> Result<std::vector<model::Vec3>> {
        const TopoDS_Edge& occt_edge = TopoDS::Edge(raw(edge));
        // When relative, the tolerance is a share of the edge's longest box side: 0.01 on an edge
        // 50 long gives 0.5. An edge with an empty box keeps the value as given.
        double deflection = params.linear;
        if (params.relative) {
            Bnd_Box bounds;
            BRepBndLib::Add(occt_edge, bounds, Standard_True);
            if (const model::Box box = box_of(bounds); !box.empty())
                deflection = params.linear * box.largest_side();
        }
        // The adaptor applies the edge's placement but not its orientation: the points run along
        // the curve's parameter even on a reversed edge.
        const BRepAdaptor_Curve curve(occt_edge);
        // At least 2 points, so a straight edge gives its two ends; the last two values are the
        // parameter tolerance and the shortest step.
        const GCPnts_TangentialDeflection points(curve, params.angular, deflection, 2, 1e-9, 1e-7);
        std::vector<model::Vec3> polyline;
        polyline.reserve(static_cast<std::size_t>(points.NbPoints()));
        for (Standard_Integer i = 1; i <= points.NbPoints(); ++i) {
            const gp_Pnt point = points.Value(i);
            polyline.push_back({point.X(), point.Y(), point.Z()});
        }
        return polyline;
    });
}

}  // namespace quorlin::occt
