// Reading a definition file into the model.
//
// A file is a list of declarations:
//
//   namespace tesk::transform          the C++ namespace of what follows
//   prefix LinalgTransformOps          names the generated constraint checks
//   include "tesk/x/Y.h"               headers the generated code needs
//   dialect Class "name" [constants Fn] [declares initialize]
//                                      the dialect class, which registers every op of the file;
//                                      `Fn(builder, value, type, loc)` makes its constants
//   type Handle "summary" { pred }     a type constraint over `type`; `builds { expr }` after
//                                      it gives the one type it allows, over `context`;
//                                      `reads CxxClass` the class a type written for a single
//                                      or optional group must be when it is read
//   storage Name = CxxAttr [custom]    an attribute class that properties can store
//   storage Name = CxxAttr enum CxxEnum   the attribute of an enum declared in another file
//   attr Name : Storage "summary" { pred }   an attribute constraint over `self`
//   enum Name "summary" { A = 0, B = 1 "b" }
//   trait Name[<T, U>] = CxxTag[<T, U>]
//   interface Name = CxxInterface [via CxxModel]   `CxxModel::getModel<Op>()` gives the methods;
//                                      `Pure` (no memory effects) needs no declaring
//   /// doc, before `namespace`: the section's introduction in the op reference
//   class Shared[<T>] { entries }      what several ops have in common, with words to fill in;
//                                      an op's own `extra` adds to the class's
//   /// doc
//   op ClassName "dialect.name" [: Shared[<Word>]] { entries }   the class's, then its own
//
// An op's entries each start a line: traits, interfaces, operand, result, region, property,
// format, declares, builder, extra. The generated checks (`OpInvariants`) run before the traits
// unless the traits name their place. A region is `name[: variadic] [single | one]`: `single` holds
// at most one block, `one` exactly one. An op that declares inferTypes and has one result of the
// type of its operands (SameOperandsAndResultType) gets its inference written by the generator.
#include <algorithm>
#include <cctype>
#include <map>

#include "Model.h"

namespace opgen {
namespace {

// The words that end a format or a list of region kinds when they start a line. A new entry has to
// be added both here and in parseEntries.
const char* const kEntryKeywords[] = {"traits",   "interfaces", "operand",  "result",  "region",
                                      "property", "format",     "declares", "builder", "extra"};
// The only names `declares` accepts inside an op; a dialect's `declares` is checked on its own.
const char* const kHooks[] = {"verify",   "verifyRegions", "fold",        "canonicalize",
                              "assembly", "inferTypes",    "resultNames", "constantMaterializer"};

// A recursive descent parser that works directly on the characters, with no token list. Its state
// is a cursor, the line number and whether a token has been read on this line. Names are looked up
// as they are met, so a declaration must stand before its first use. Errors are thrown, which
// leaves `file_` filled up to that point.
class Parser {
 public:
  Parser(const std::string& path, const std::string& text, DefinitionFile& file)
      : path_(path), text_(text), file_(file) {}

  void parseFile() {
    // Comes first so that the file can use the built-in names, and so that declaring one of them
    // again is noticed.
    addPrelude();
    while (true) {
      // Skipping before the end test lets a file end in blanks or comments. The text returned
      // belongs to the declaration that follows; only `namespace` and `op` use it.
      std::string doc = skipSpace();
      if (pos_ >= text_.size()) return;
      std::string keyword = identifier();
      if (keyword == "namespace") {
        file_.cxxNamespace = qualifiedName();
        // A file may switch namespaces; the first non-empty introduction is kept.
        if (file_.doc.empty()) file_.doc = doc;
      } else if (keyword == "prefix")
        file_.prefix = identifier();
      else if (keyword == "include")
        file_.includes.push_back(string());
      else if (keyword == "type")
        parseType();
      else if (keyword == "storage")
        parseStorage();
      else if (keyword == "attr")
        parseAttr();
      else if (keyword == "enum")
        parseEnum();
      else if (keyword == "trait")
        parseTrait();
      else if (keyword == "interface")
        parseInterface();
      else if (keyword == "op")
        parseOp(doc);
      else if (keyword == "class")
        parseClass();
      else if (keyword == "dialect")
        parseDialect();
      else
        fail("unknown declaration '" + keyword + "'");
    }
  }

 private:
  // --- Characters and tokens ----------------------------------------------------------------

  [[noreturn]] void fail(const std::string& message) { failAt(line_, message); }
  [[noreturn]] void failAt(int line, const std::string& message) {
    throw DefinitionError{{path_, line}, message};
  }

  // Gives a null character at the end of the text, so callers can compare without checking the
  // bounds.
  char peekChar() { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // Needs a character at the cursor. Every newline has to pass through here, or the line numbers
  // in messages drift. The places that move `pos_` directly step over `::` or a comment, neither
  // of which holds a newline.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      lineStart_ = true;
    }
    ++pos_;
  }

  /// Skips blanks and comments; returns the `///` lines met, joined.
  std::string skipSpace() {
    // Starts empty on each call, so a caller that ignores the result loses the doc comment for
    // good. That is why the peeking functions put the cursor back.
    std::string doc;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        advance();
      } else if (text_.compare(pos_, 2, "//") == 0) {
        bool isDoc = text_.compare(pos_, 3, "///") == 0;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        if (isDoc) {
          std::string line = text_.substr(pos_ + 3, end - pos_ - 3);
          // Removes one space only: `/// Adds` gives `Adds`, and deeper indentation is kept.
          if (!line.empty() && line[0] == ' ') line.erase(0, 1);
          doc += line + "\n";
        }
        // Stops on the newline rather than after it, so that the next round counts the line.
        pos_ = end;
      } else {
        break;
      }
    }
    return doc;
  }

  /// Whether the next token starts a line.
  bool atLineStart() {
    // Crossing a newline here sets the flag, and reading a token clears it.
    skipSpace();
    return lineStart_;
  }

  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // A digit may come first, which lets parseEnum read its numbers through this function.
  std::string identifier() {
    skipSpace();
    size_t start = pos_;
    while (pos_ < text_.size() && isIdentChar(text_[pos_])) advance();
    if (start == pos_) fail(std::string("expected a name, found '") + peekChar() + "'");
    lineStart_ = false;
    return text_.substr(start, pos_ - start);
  }

  // Reads names such as `::tesk::arith::ConstantOp`. The `::` must follow a part directly; a space
  // before it ends the name.
  std::string qualifiedName() {
    skipSpace();
    std::string name;
    if (text_.compare(pos_, 2, "::") == 0) {
      pos_ += 2;
      name = "::";
    }
    name += identifier();
    while (text_.compare(pos_, 2, "::") == 0) {
      pos_ += 2;
      name += "::" + identifier();
    }
    return name;
  }

  /// Whether `c` comes next; like `peekWord`, skips nothing when it does not.
  bool peekIs(char c) {
    size_t pos = pos_;
    int line = line_;
    bool lineStart = lineStart_;
    skipSpace();
    // On a match the blanks stay skipped and the cursor stands on `c`.
    if (peekChar() == c) return true;
    // These three fields are all that skipSpace changes, so restoring them undoes it completely.
    pos_ = pos, line_ = line, lineStart_ = lineStart;
    return false;
  }
  // Consumes `c` only if it is next, so it also serves to test for optional punctuation.
  bool consumeIf(char c) {
    if (!peekIs(c)) return false;
    advance();
    lineStart_ = false;
    return true;
  }
  void expect(char c) {
    if (consumeIf(c)) return;
    // Reported where the wrong token stands.
    skipSpace();
    fail(std::string("expected '") + c + "'");
  }
  /// Whether `word` comes next. When it does not, nothing is skipped, so that a `///` comment
  /// after a declaration stays for the declaration it documents.
  bool peekWord(const std::string& word) {
    size_t pos = pos_;
    int line = line_;
    bool lineStart = lineStart_;
    skipSpace();
    // Matches whole words only: `type` is not found in `types`. At the end of the text a blank
    // stands in for the missing next character.
    if (text_.compare(pos_, word.size(), word) == 0 &&
        !isIdentChar(pos_ + word.size() < text_.size() ? text_[pos_ + word.size()] : ' '))
      return true;
    pos_ = pos, line_ = line, lineStart_ = lineStart;
    return false;
  }
  bool consumeWord(const std::string& word) {
    if (!peekWord(word)) return false;
    // Reads the same word again, which moves the cursor and marks the line as started.
    identifier();
    return true;
  }

  std::string string() {
    skipSpace();
    if (peekChar() != '"') fail("expected a string");
    advance();
    std::string value;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\n') fail("unterminated string");
      // A backslash is dropped and the next character is taken literally: `\"` gives a quote, and
      // `\n` gives the letter n, not a newline.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) advance();
      value += text_[pos_];
      advance();
    }
    if (pos_ >= text_.size()) fail("unterminated string");
    advance();
    lineStart_ = false;
    return value;
  }

  /// Text between balanced braces, which must come next.
  std::string rawBlock() {
    skipSpace();
    // Remembered because a missing brace is noticed only at the end of the text, far from where
    // the block began.
    int startLine = line_;
    expect('{');
    size_t start = pos_;
    int depth = 1;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '{') ++depth;
      // Leaves the cursor on the closing brace, so it is not part of the body. Braces are counted
      // wherever they stand, so those inside C++ strings or comments have to balance too.
      if (c == '}' && --depth == 0) break;
      advance();
    }
    if (pos_ >= text_.size()) failAt(startLine, "unbalanced '{'");
    std::string body = text_.substr(start, pos_ - start);
    advance();
    lineStart_ = false;
    return trim(body);
  }

  /// The rest of the line, or balanced parentheses when they come next.
  std::string restOfLine() {
    // Skips blanks but not newlines, so an entry with nothing after it gives an empty string and
    // not the next line.
    skipBlanks();
    size_t start = pos_;
    int depth = 0;
    // A newline inside parentheses does not end the text, so a parameter list may span lines.
    // Comments are not recognised here: a `//` on the line becomes part of the result.
    while (pos_ < text_.size() && (text_[pos_] != '\n' || depth > 0)) {
      if (text_[pos_] == '(') ++depth;
      if (text_[pos_] == ')') --depth;
      advance();
    }
    lineStart_ = false;
    return trim(text_.substr(start, pos_ - start));
  }
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) advance();
  }

  // Text made only of blanks gives an empty string.
  static std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\n");
    return text.substr(begin, end - begin + 1);
  }

  // --- Declarations -------------------------------------------------------------------------

  void addStorage(const std::string& name, const std::string& attrClass,
                  const std::string& valueType = "", const std::string& readValue = "",
                  const std::string& buildValue = "", const std::string& defaultTemplate = "",
                  bool customSyntax = false) {
    // Attribute constraints keep plain pointers to these objects, so each is allocated on its own
    // and has to live as long as they do.
    auto storage = std::make_unique<StorageKind>();
    *storage = {name, attrClass, valueType, readValue, buildValue, defaultTemplate, customSyntax};
    file_.storages[name] = std::move(storage);
  }

  // Registers the built-in storage kinds, traits and interfaces. The C++ snippets rely on fixed
  // names: `attr` is the stored attribute when reading, `value` the plain value when building,
  // `context` the context, and `$0` the text of a default.
  void addPrelude() {
    // Left open on purpose: adding `64)` completes the type, as in
    // `::tesk::IntegerType::get(context, 64)`.
    const std::string intType = "::tesk::IntegerType::get(context, ";
    addStorage("Unit", "::tesk::UnitAttr", "bool", "bool(attr)",
               "value ? ::tesk::UnitAttr::get(context) : ::tesk::UnitAttr()");
    // This mark gives flags their own rules in parseProperty and the builders: false means no
    // attribute.
    file_.storages["Unit"]->isUnit = true;
    addStorage("Bool", "::tesk::BoolAttr", "bool", "attr.getValue()",
               "::tesk::BoolAttr::get(context, value)", "::tesk::BoolAttr::get(context, $0)");
    addStorage("I64", "::tesk::IntegerAttr", "uint64_t", "static_cast<uint64_t>(attr.getInt())",
               "::tesk::IntegerAttr::get(" + intType + "64), static_cast<int64_t>(value))",
               "::tesk::IntegerAttr::get(" + intType + "64), $0)");
    addStorage("I32", "::tesk::IntegerAttr", "uint32_t", "static_cast<uint32_t>(attr.getInt())",
               "::tesk::IntegerAttr::get(" + intType + "32), static_cast<int64_t>(value))",
               "::tesk::IntegerAttr::get(" + intType + "32), $0)");
    addStorage("String", "::tesk::StringAttr", "::tesk::StringRef", "attr.getValue()",
               "::tesk::StringAttr::get(context, value)", "::tesk::StringAttr::get(context, $0)");
    // This kind and the next two have no default template, so their defaults must be C++ in
    // braces.
    addStorage("SymbolRef", "::tesk::SymbolRefAttr", "::tesk::StringRef", "attr.getValue()",
               "::tesk::SymbolRefAttr::get(context, value)");
    addStorage("Type", "::tesk::TypeAttr", "::tesk::Type", "attr.getValue()",
               "::tesk::TypeAttr::get(value)");
    addStorage("AffineMap", "::tesk::AffineMapAttr", "::tesk::AffineMap", "attr.getValue()",
               "::tesk::AffineMapAttr::get(value)");
    // No plain type is given, so the builders take the attribute itself, while a default such as
    // `[a, b]` can still be filled in.
    addStorage("Array", "::tesk::ArrayAttr", "", "", "", "::tesk::ArrayAttr::get(context, {$0})");
    addStorage("Dictionary", "::tesk::DictionaryAttr");
    addStorage("Typed", "::tesk::TypedAttr");
    addStorage("Any", "::tesk::Attribute");
    // The three dense arrays differ only in name and element type. The braces in their default
    // template receive the list without its brackets.
    for (auto [name, element] : {std::pair{"DenseI64Array", "int64_t"},
                                 {"DenseI32Array", "int32_t"},
                                 {"DenseBoolArray", "bool"}}) {
      std::string cls = std::string("::tesk::") + name + "Attr";
      addStorage(name, cls, std::string("::tesk::ArrayRef<") + element + ">", "attr.getValue()",
                 cls + "::get(context, value)", cls + "::get(context, {$0})", true);
    }
    const char* const coreTraits[] = {"IsolatedFromAbove",
                                      "NoTerminator",
                                      "SingleBlock",
                                      "IsTerminator",
                                      "ConstantLike",
                                      "Commutative",
                                      "ReturnLike",
                                      "SameOperandsAndResultType",
                                      "SameOperandsAndResultShape",
                                      "SameTypeOperands",
                                      "Elementwise",
                                      "RecursiveMemoryEffects",
                                      "SymbolTable",
                                      "AffineScope",
                                      "AutomaticAllocationScope",
                                      "HasOnlyGraphRegion",
                                      "AttrSizedOperandSegments",
                                      "OpInvariants"};
    for (const char* name : coreTraits)
      file_.traits[name] =
          std::make_unique<TraitDef>(TraitDef{name, std::string("::tesk::OpTrait::") + name});
    // parseTraits puts the arguments in place of `$*`. A trait that holds this mark cannot be used
    // without arguments.
    file_.traits["SingleBlockImplicitTerminator"] = std::make_unique<TraitDef>(TraitDef{
        "SingleBlockImplicitTerminator", "::tesk::OpTrait::SingleBlockImplicitTerminator<$*>"});
    // The third field names the class that supplies the methods, here different from the interface
    // itself.
    file_.interfaces["Pure"] = std::make_unique<InterfaceDef>(
        InterfaceDef{"Pure", "::tesk::MemoryEffectOpInterface", "::tesk::NoMemoryEffect"});
    file_.traits["HasParent"] =
        std::make_unique<TraitDef>(TraitDef{"HasParent", "::tesk::OpTrait::HasParent<$*>"});
  }

  /// `dialect Class "name" [constants Function] [declares initialize]`
  void parseDialect() {
    if (file_.dialect) fail("a file declares one dialect");
    DialectDef dialect;
    dialect.className = identifier();
    dialect.name = string();
    // The two clauses may come in either order; a repeated `constants` replaces the earlier one.
    while (true) {
      if (consumeWord("constants")) {
        dialect.constants = qualifiedName();
      } else if (consumeWord("declares")) {
        if (identifier() != "initialize") fail("a dialect declares only 'initialize'");
        dialect.initialize = true;
      } else {
        break;
      }
    }
    file_.dialect = dialect;
  }

  // Types, attributes, interfaces and traits share one set of names. Storage kinds stay apart,
  // because parseEnum registers a storage and an attribute under the same name.
  void checkNew(const std::string& name) {
    if (file_.types.count(name) || file_.attrs.count(name) || file_.interfaces.count(name) ||
        file_.traits.count(name))
      fail("'" + name + "' is declared twice");
  }

  void parseType() {
    auto type = std::make_unique<TypeConstraint>();
    type->name = identifier();
    checkNew(type->name);
    type->summary = string();
    // The three optional parts must come in this order. Each is only peeked at, so when one is
    // missing, a doc comment for the next declaration is not lost.
    if (peekIs('{')) type->predicate = rawBlock();
    if (consumeWord("builds")) type->buildType = rawBlock();
    if (consumeWord("reads")) type->parseClass = qualifiedName();
    file_.types[type->name] = std::move(type);
  }

  void parseStorage() {
    std::string name = identifier();
    if (file_.storages.count(name)) fail("storage kind '" + name + "' is declared twice");
    expect('=');
    std::string cls = qualifiedName();
    if (consumeWord("enum")) {
      // An enum declared in another file: its attribute class and its C++ enum.
      std::string type = qualifiedName();
      // Builds the name of the case table next to the enum: `tesk::x::Mode` gives
      // `tesk::x::kModeCases`, and a plain `Mode` gives `kModeCases`.
      size_t scope = type.rfind("::");
      std::string cases = scope == std::string::npos
                              ? "k" + type + "Cases"
                              : type.substr(0, scope + 2) + "k" + type.substr(scope + 2) + "Cases";
      addStorage(name, cls, type, "attr.getValue()", cls + "::get(context, value)",
                 cls + "::get(context, " + type + "::$0)", true);
      file_.storages[name]->enumCases = cases;
      return;
    }
    bool custom = consumeWord("custom");
    // With no snippets, properties of this kind are handled as attributes only and can take a
    // default only as C++.
    addStorage(name, cls, "", "", "", "", custom);
  }

  void parseAttr() {
    auto attr = std::make_unique<AttrConstraint>();
    attr->name = identifier();
    checkNew(attr->name);
    expect(':');
    std::string storage = identifier();
    auto it = file_.storages.find(storage);
    if (it == file_.storages.end()) fail("unknown storage kind '" + storage + "'");
    // A plain pointer into the file's storage table, which owns the object.
    attr->storage = it->second.get();
    attr->summary = string();
    if (peekIs('{')) attr->predicate = rawBlock();
    file_.attrs[attr->name] = std::move(attr);
  }

  // One declaration yields three things: the enum, a storage kind and an attribute constraint,
  // both under the enum's name. A property can therefore use `Mode` directly, stored as `ModeAttr`
  // with its cases in `kModeCases`.
  void parseEnum() {
    auto def = std::make_unique<EnumDef>();
    def->name = identifier();
    checkNew(def->name);
    def->summary = string();
    expect('{');
    while (!consumeIf('}')) {
      EnumDef::Case c;
      c.name = identifier();
      expect('=');
      // A sign is not part of a name, so negative values are refused.
      c.value = std::stoll(identifier());
      // The written keyword defaults to the case name: `A = 0` is written `A`, and `B = 1 "b"` is
      // written `b`.
      c.keyword = peekIs('"') ? string() : c.name;
      def->cases.push_back(c);
      // After a comma the loop tests for the brace again, so a trailing comma is allowed. Without
      // a comma the brace must follow.
      if (!consumeIf(',')) {
        expect('}');
        break;
      }
    }
    if (def->cases.empty()) fail("an enum needs at least one case");
    std::string cls = def->name + "Attr";
    addStorage(def->name, cls, def->name, "attr.getValue()", cls + "::get(context, value)",
               cls + "::get(context, " + def->name + "::$0)", true);
    file_.storages[def->name]->enumCases = "k" + def->name + "Cases";
    auto attr = std::make_unique<AttrConstraint>();
    *attr = {def->name, def->summary, file_.storages[def->name].get(), ""};
    file_.attrs[def->name] = std::move(attr);
    file_.enums.push_back(std::move(def));
  }

  void parseTrait() {
    std::string name = identifier();
    checkNew(name);
    // The parameter names are read and dropped; only the angle brackets of the C++ tag decide
    // whether the trait takes arguments.
    if (consumeIf('<')) {
      while (!consumeIf('>')) identifier(), consumeIf(',');
    }
    expect('=');
    std::string cxx = restOfLine();
    size_t angle = cxx.find('<');
    // Whatever stands in the brackets becomes one place for the whole argument list: `ns::Tag<T,
    // U>` is stored as `ns::Tag<$*>`.
    if (angle != std::string::npos) cxx = cxx.substr(0, angle) + "<$*>";
    file_.traits[name] = std::make_unique<TraitDef>(TraitDef{name, cxx});
  }

  void parseInterface() {
    std::string name = identifier();
    expect('=');
    std::string cxx = qualifiedName();
    // Without `via`, the interface class supplies its own methods.
    std::string model = consumeWord("via") ? qualifiedName() : cxx;
    // Saying again what the prelude says is harmless.
    auto known = file_.interfaces.find(name);
    // Only an identical declaration passes. One that names another class or model goes on to
    // checkNew, which refuses it.
    if (known != file_.interfaces.end() && known->second->cxx == cxx &&
        known->second->model == model)
      return;
    checkNew(name);
    file_.interfaces[name] = std::make_unique<InterfaceDef>(InterfaceDef{name, cxx, model});
  }

  // --- Ops ----------------------------------------------------------------------------------

  bool atEntryKeyword() {
    // True at the closing brace as well, so that loops reading up to the next entry also stop at
    // the end of the op.
    if (peekIs('}')) return true;
    // A keyword counts only as the first token on its line. The same word later in a line is an
    // ordinary name, so a format may mention something called `result` there.
    if (!atLineStart()) return false;
    for (const char* keyword : kEntryKeywords)
      if (peekWord(keyword)) return true;
    return false;
  }

  /// `class Name[<P, Q>] { entries }`: what several ops share. The entries are kept as text
  /// and read again for each op that names the class, with its arguments in place of P and Q.
  void parseClass() {
    ClassDef shared;
    shared.line = line_;
    std::string name = identifier();
    if (classes_.count(name)) fail("class '" + name + "' is declared twice");
    if (consumeIf('<')) {
      do shared.params.push_back(identifier());
      while (consumeIf(','));
      expect('>');
    }
    skipSpace();
    // Taken at the opening brace, after any blank lines, because the inner parser starts counting
    // from it.
    shared.line = line_;
    // rawBlock strips the braces that parseEntries expects, so they are put back. The newline
    // keeps a last entry that reads to the end of its line, such as `builder`, from swallowing the
    // closing brace.
    shared.body = "{" + rawBlock() + "\n}";
    classes_[name] = std::move(shared);
  }

  void parseOp(const std::string& doc) {
    // Blanks are skipped first so that the location is the line of the class name.
    skipSpace();
    SourceLoc loc{path_, line_};
    std::string className = identifier();
    std::string opName = string();
    // The C++ class and the op's name must each be unique, so either one matching is an error.
    for (const OpDef& other : file_.ops)
      if (other.className == className || other.opName == opName)
        fail("op '" + opName + "' (" + className + ") is declared twice");
    OpDef op;
    op.loc = loc;
    op.doc = doc;
    op.className = className;
    op.opName = opName;
    // The shared entries are read before the op's own. Inherited operands, results and properties
    // therefore come first in their lists, and the op's own format can refer to them.
    if (consumeIf(':')) {
      std::string base = identifier();
      auto it = classes_.find(base);
      if (it == classes_.end()) fail("unknown class '" + base + "'");
      std::vector<std::string> args;
      if (consumeIf('<')) {
        do args.push_back(qualifiedName());
        while (consumeIf(','));
        expect('>');
      }
      const ClassDef& shared = it->second;
      if (args.size() != shared.params.size())
        fail("class '" + base + "' takes " + std::to_string(shared.params.size()) + " arguments");
      std::string body = substituteWords(shared.body, shared.params, args);
      // The inner parser reads the filled-in text but writes to the same op and file. It keeps a
      // reference to `body`, which has to live until parseEntries returns.
      Parser inner(path_, body, file_);
      inner.line_ = shared.line;
      inner.classes_ = classes_;
      inner.parseEntries(op);
      // Lets the op replace a format it got from its class. The inner parser's own flag stays
      // false, so a class with two formats is still an error.
      formatInherited_ = op.hasFormat;
    }
    parseEntries(op);
    formatInherited_ = false;
    // Runs once both sets of entries are in: the class may supply the operands and the op the
    // trait they require.
    finishOp(op);
    file_.ops.push_back(std::move(op));
  }

  /// `text` with each whole word of `params` replaced by the matching one of `args`.
  std::string substituteWords(const std::string& text, const std::vector<std::string>& params,
                              const std::vector<std::string>& args) {
    // Goes through the text once and never looks at inserted text again, so an argument that
    // equals another parameter is not replaced in turn. With P as a parameter, `P` changes and
    // `Pure` does not. Words inside strings and C++ code are replaced too.
    std::string result;
    for (size_t i = 0; i < text.size();) {
      if (!isIdentChar(text[i])) {
        result += text[i++];
        continue;
      }
      size_t end = i;
      while (end < text.size() && isIdentChar(text[end])) ++end;
      std::string word = text.substr(i, end - i);
      auto param = std::find(params.begin(), params.end(), word);
      result += param == params.end() ? word : args[param - params.begin()];
      i = end;
    }
    return result;
  }

  // Entries may come in any order and repeat, except that a format can only name what is declared
  // above it, and a second format is refused.
  void parseEntries(OpDef& op) {
    expect('{');
    while (!consumeIf('}')) {
      skipSpace();
      // Kept for the format, whose errors may be found many lines further down.
      int line = line_;
      std::string entry = identifier();
      if (entry == "traits")
        parseTraits(op);
      else if (entry == "interfaces")
        parseInterfaces(op);
      else if (entry == "operand")
        op.operands.push_back(parseGroup(op));
      else if (entry == "result")
        op.results.push_back(parseGroup(op));
      else if (entry == "region")
        op.regions.push_back(parseRegion(op));
      else if (entry == "property")
        op.properties.push_back(parseProperty(op));
      else if (entry == "format")
        parseFormatEntry(op, line);
      else if (entry == "declares")
        parseDeclares(op);
      else if (entry == "builder")
        op.builders.push_back(restOfLine());
      else if (entry == "extra")
        op.extra += rawBlock();
      else
        fail("unknown entry '" + entry + "' in op " + op.className);
    }
  }

  void parseTraits(OpDef& op) {
    do {
      std::string name = identifier();
      auto it = file_.traits.find(name);
      if (it == file_.traits.end()) fail("unknown trait '" + name + "'");
      std::string cxx = it->second->cxx;
      if (consumeIf('<')) {
        // Joins the arguments with a comma and a space however they were written: `HasParent<A,B>`
        // becomes `::tesk::OpTrait::HasParent<A, B>`.
        std::string args;
        while (!consumeIf('>')) {
          if (!args.empty()) args += ", ";
          args += qualifiedName();
          consumeIf(',');
        }
        size_t at = cxx.find("$*");
        // Without the mark there is nowhere to put the arguments, so giving them is an error; the
        // branch below covers the opposite case.
        if (at == std::string::npos) fail("trait '" + name + "' takes no arguments");
        cxx.replace(at, 2, args);
      } else if (cxx.find("$*") != std::string::npos) {
        fail("trait '" + name + "' needs arguments");
      }
      // Makes the builders record group sizes and lets finishOp accept several groups of varying
      // size.
      if (name == "AttrSizedOperandSegments") op.hasOperandSegments = true;
      op.traits.push_back(cxx);
      op.traitNames.push_back(name);
    } while (consumeIf(','));
  }

  void parseInterfaces(OpDef& op) {
    do {
      std::string name = identifier();
      auto it = file_.interfaces.find(name);
      if (it == file_.interfaces.end()) fail("unknown interface '" + name + "'");
      op.interfaces.push_back(it->second.get());
    } while (consumeIf(','));
  }

  // The four kinds share one set of names because a format refers to them by name alone. The new
  // entry is not in the lists yet, so it cannot match itself.
  void checkUniqueName(const OpDef& op, const std::string& name) {
    auto same = [&](const auto& entry) { return entry.name == name; };
    if (std::any_of(op.operands.begin(), op.operands.end(), same) ||
        std::any_of(op.results.begin(), op.results.end(), same) ||
        std::any_of(op.regions.begin(), op.regions.end(), same) ||
        std::any_of(op.properties.begin(), op.properties.end(), same))
      fail("'" + name + "' is declared twice in op " + op.className);
  }

  ValueGroup parseGroup(const OpDef& op) {
    ValueGroup group;
    group.name = identifier();
    checkUniqueName(op, group.name);
    expect(':');
    // At most one of the two words is taken; without either, the group keeps its default kind.
    if (consumeWord("optional"))
      group.kind = GroupKind::Optional;
    else if (consumeWord("variadic"))
      group.kind = GroupKind::Variadic;
    std::string constraint = identifier();
    // `AnyType` is built in and sets no constraint, so it needs no declaration.
    if (constraint != "AnyType") {
      auto it = file_.types.find(constraint);
      if (it == file_.types.end()) fail("unknown type constraint '" + constraint + "'");
      group.constraint = it->second.get();
    }
    return group;
  }

  RegionDef parseRegion(const OpDef& op) {
    RegionDef region;
    region.name = identifier();
    checkUniqueName(op, region.name);
    if (consumeIf(':')) {
      // The kinds are separated by blanks only, so the list runs until a line starts with an entry
      // keyword or the op closes.
      do {
        std::string flag = identifier();
        if (flag == "variadic")
          region.variadic = true;
        else if (flag == "single")
          region.singleBlock = true;
        else if (flag == "one")
          region.singleBlock = region.oneBlock = true;
        else
          fail("unknown region kind '" + flag + "'");
      } while (!atEntryKeyword() && !peekIs('}'));
    }
    return region;
  }

  PropertyDef parseProperty(const OpDef& op) {
    PropertyDef property;
    // Moves to the name first, so that the location is its line even after blank lines or
    // comments.
    skipSpace();
    property.loc = {path_, line_};
    property.name = identifier();
    checkUniqueName(op, property.name);
    expect(':');
    bool optional = consumeWord("optional");
    std::string constraint = identifier();
    auto it = file_.attrs.find(constraint);
    if (it == file_.attrs.end()) fail("unknown attribute constraint '" + constraint + "'");
    property.constraint = it->second.get();
    if (consumeIf('=')) {
      skipSpace();
      // A default in braces is C++ and is used unchanged. Anything else is read to the end of the
      // line and put into the storage's default template.
      if (peekIs('{')) {
        property.defaultValue = rawBlock();
        property.defaultIsCxx = true;
      } else {
        property.defaultValue = restOfLine();
      }
    }
    bool hasDefault = !property.defaultValue.empty();
    // A flag is either there or not, so requiring it or giving it a default would have no meaning.
    if (property.constraint->storage->isUnit && (!optional || hasDefault))
      failAt(property.loc.line, "a flag property is optional and has no default");
    // The word `optional` and the presence of a default together give the four kinds: `optional X
    // = 1` is OptionalWithDefault and `X = 1` is Defaulted.
    property.kind = optional
                        ? (hasDefault ? PropertyKind::OptionalWithDefault : PropertyKind::Optional)
                        : (hasDefault ? PropertyKind::Defaulted : PropertyKind::Required);
    // Without a template there is no way to turn plain text into an attribute. A SymbolRef
    // property, for example, needs braces.
    if (hasDefault && !property.defaultIsCxx &&
        property.constraint->storage->defaultTemplate.empty())
      failAt(property.loc.line, "write the default of '" + property.name + "' as C++ in braces");
    return property;
  }

  void parseDeclares(OpDef& op) {
    do {
      std::string hook = identifier();
      if (std::find(std::begin(kHooks), std::end(kHooks), hook) == std::end(kHooks))
        fail("unknown hook '" + hook + "'");
      op.declares.insert(hook);
    } while (consumeIf(','));
  }

  // --- Assembly formats ---------------------------------------------------------------------

  void parseFormatEntry(OpDef& op, int line) {
    // A format is refused only if the op already has one of its own.
    if (op.hasFormat && !formatInherited_) fail("op " + op.className + " has two formats");
    // An op's own format takes the place of its class's.
    op.format.clear();
    // Cleared as soon as the inherited format is replaced, so that a second format in the same op
    // is an error.
    formatInherited_ = false;
    op.hasFormat = true;
    formatLine_ = line;
    // The source text is kept next to the parsed elements, as written apart from the blanks at its
    // ends.
    size_t start = pos_;
    while (!atEntryKeyword()) parseFormatElement(op, op.format, false);
    op.formatText = trim(text_.substr(start, pos_ - start));
  }

  /// Finds `name` among the op's operands, results, regions and properties.
  FormatNode reference(const OpDef& op, const std::string& name) {
    // Names are unique within an op, so at most one loop finds a match. An index still negative at
    // the end means nothing was found. A result comes back as a Type node, because only its type
    // can appear in a format.
    FormatNode node;
    for (size_t i = 0; i < op.operands.size(); ++i)
      if (op.operands[i].name == name) node = {FormatNode::Kind::Operand, false, int(i)};
    for (size_t i = 0; i < op.results.size(); ++i)
      if (op.results[i].name == name) node = {FormatNode::Kind::Type, true, int(i)};
    for (size_t i = 0; i < op.regions.size(); ++i)
      if (op.regions[i].name == name) node = {FormatNode::Kind::Region, false, int(i)};
    for (size_t i = 0; i < op.properties.size(); ++i)
      if (op.properties[i].name == name) node = {FormatNode::Kind::Property, false, int(i)};
    if (node.index < 0) fail("format of " + op.className + " names unknown '" + name + "'");
    return node;
  }

  // Reads one element and adds one node to `into`, calling itself for the contents of groups,
  // clauses and custom directives.
  void parseFormatElement(const OpDef& op, std::vector<FormatNode>& into, bool inGroup) {
    using Kind = FormatNode::Kind;
    if (peekIs('"')) {
      into.push_back({Kind::Literal, false, -1, string()});
      return;
    }
    if (consumeIf('[')) {
      FormatNode group{Kind::OptionalGroup};
      while (!consumeIf(']')) {
        // Without this test an open group would run on past the end of the op. The error names the
        // line where the format started.
        if (pos_ >= text_.size() || peekIs('}')) failAt(formatLine_, "unclosed optional group");
        parseFormatElement(op, group.children, true);
        // The mark applies to the element just read: in `["to" x^ "by"]` two elements are in when
        // it is met, so the anchor is 1.
        if (consumeIf('^')) group.anchor = int(group.children.size()) - 1;
      }
      if (group.children.empty()) fail("empty optional group");
      // Without a mark, the first operand, property or region decides. A group of literals, types
      // and custom directives alone needs an explicit mark.
      if (group.anchor < 0) {
        for (size_t i = 0; i < group.children.size() && group.anchor < 0; ++i) {
          Kind kind = group.children[i].kind;
          if (kind == Kind::Operand || kind == Kind::Property || kind == Kind::Region)
            group.anchor = int(i);
        }
        if (group.anchor < 0) fail("optional group without an operand, property or region");
      }
      if (group.children.front().kind == Kind::Type)
        fail("an optional group cannot start with a type");
      into.push_back(std::move(group));
      return;
    }
    // The fixed words are tested before the op's own names, so an operand called `type` or
    // `regions` cannot be written by its bare name in a format.
    std::string word = identifier();
    if (word == "attributes") {
      into.push_back({consumeWord("with_keyword") ? Kind::AttrDictWithKeyword : Kind::AttrDict});
    } else if (word == "functional_type") {
      into.push_back({Kind::FunctionalType});
    } else if (word == "operands") {
      into.push_back({Kind::Operands});
    } else if (word == "regions") {
      // The index -1 stands for all regions together, as it does for `type(results)` below.
      into.push_back({Kind::Region, false, -1});
    } else if (word == "type") {
      expect('(');
      std::string name = identifier();
      expect(')');
      if (name == "results") {
        into.push_back({Kind::Type, true, -1});
      } else {
        FormatNode target = reference(op, name);
        // reference gives a Type node only for a result, so this refuses regions and properties.
        if (target.kind != Kind::Operand && !(target.kind == Kind::Type && target.isResult))
          fail("type() takes an operand or a result");
        into.push_back({Kind::Type, target.isResult, target.index});
      }
    } else if (word == "clauses") {
      FormatNode clauses{Kind::ClauseList};
      expect('(');
      while (!consumeIf(')')) {
        // Plain elements are not allowed directly inside; each clause is a group with its own
        // anchor.
        if (!peekIs('[')) fail("clauses() holds optional groups");
        parseFormatElement(op, clauses.children, true);
      }
      into.push_back(std::move(clauses));
    } else if (peekIs('(')) {
      // Any other word followed by a parenthesis is a custom directive, and the node keeps its
      // name. The commas between arguments may be left out, and the arguments are elements
      // themselves.
      FormatNode custom{Kind::Custom, false, -1, word};
      expect('(');
      while (!consumeIf(')')) {
        parseFormatElement(op, custom.children, inGroup);
        consumeIf(',');
      }
      into.push_back(std::move(custom));
    } else {
      FormatNode node = reference(op, word);
      // Results are not written by bare name, so the message shows the accepted form.
      if (node.kind == Kind::Type) fail("write the result '" + word + "' as type(" + word + ")");
      into.push_back(node);
    }
  }

  /// Checks what needs the whole op.
  void finishOp(OpDef& op) {
    // With one group of varying size, its length follows from the total: 5 operands with 2 single
    // groups leave 3 for it. With two such groups the split is unknown unless the sizes are
    // recorded.
    int nonSingle = 0;
    for (const ValueGroup& group : op.operands) nonSingle += group.kind != GroupKind::Single;
    if (nonSingle > 1 && !op.hasOperandSegments)
      failAt(op.loc.line, "op " + op.className +
                              " has several optional or variadic operand groups and needs "
                              "AttrSizedOperandSegments");
    int variadicResults = 0;
    // Optional groups count here too. No trait lifts this limit for results, unlike for operands.
    for (const ValueGroup& group : op.results) variadicResults += group.kind != GroupKind::Single;
    if (variadicResults > 1)
      failAt(op.loc.line, "op " + op.className + " has more than one variadic result group");
    if (op.declared("assembly") && op.hasFormat)
      failAt(op.loc.line, "op " + op.className + " has both a format and its own assembly");
    // The builders write the group sizes to a record member of this name, so a property may not
    // use it.
    for (const PropertyDef& property : op.properties)
      if (property.name == "operandSegmentSizes")
        failAt(property.loc.line, "'operandSegmentSizes' is reserved");
  }

  // The path and text are held by reference, so the caller must keep both alive while the parser
  // is in use.
  const std::string& path_;
  const std::string& text_;
  DefinitionFile& file_;
  size_t pos_ = 0;
  int line_ = 1;
  int formatLine_ = 0;
  // True only between reading a class's entries and either the op's own format or the end of the
  // op.
  bool formatInherited_ = false;
  struct ClassDef {
    std::vector<std::string> params;
    std::string body;
    int line = 0;
  };
  // Kept in the parser rather than in the model, since each op takes in a copy of the entries and
  // nothing later needs the class.
  std::map<std::string, ClassDef> classes_;
  // True while only blanks and comments have been read since the last newline; the start of the
  // text counts as a line start.
  bool lineStart_ = true;
};

}  // namespace

// Sorts positions and leaves the declared order alone: properties named c, a, b give 1, 2, 0.
// Names are unique within an op, so there are no ties.
std::vector<int> OpDef::recordOrder() const {
  std::vector<int> order(properties.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return properties[a].name < properties[b].name; });
  return order;
}

// Adds to `file` in place and throws a DefinitionError at the first mistake, so a caller that
// catches it holds an incomplete model.
void parseDefinitionFile(const std::string& path, const std::string& text, DefinitionFile& file) {
  file.path = path;
  Parser(path, text, file).parseFile();
}

// Starts with a capital and drops underscores except before a digit: `static_sizes` gives
// `StaticSizes`, and `dim_2d` gives `Dim_2d`.
std::string camelCase(const std::string& snake) {
  std::string result;
  bool upper = true;
  for (size_t i = 0; i < snake.size(); ++i) {
    char c = snake[i];
    if (c == '_') {
      // A digit has no capital: the underscore stays to mark where the word begins.
      if (i > 0 && i + 1 < snake.size() && std::isdigit(static_cast<unsigned char>(snake[i + 1])))
        result += c;
      upper = true;
      continue;
    }
    result += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return result;
}

// Produces a C++ string literal with its quotes. Quotes and backslashes get a backslash, and a
// newline becomes the two characters `\n`, because a literal cannot run over a line end. Other
// characters pass unchanged.
std::string quote(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    if (c == '\n') {
      result += "\\n";
      continue;
    }
    result += c;
  }
  return result + "\"";
}

}  // namespace opgen
