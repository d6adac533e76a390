# SPDX-License-Identifier: MIT
# The public names of namespace varno, from clang's text AST dump of it
# (clang++ -Xclang -ast-dump -Xclang -ast-dump-filter -Xclang varno): types,
# functions, members, enumerators, constants and fields that a caller can
# name, one a line. Not: namespace detail, private and protected members,
# what the compiler declares implicitly, operators, parameters and bodies.
{
    if (!match($0, /[A-Za-z]/)) next
    depth_here = RSTART
    line = substr($0, depth_here)
    split(line, first, " ")
    kind = first[1]
    while (top > 0 && depth[top] >= depth_here) top--
    if (kind == "AccessSpecDecl") {
        if (top > 0) access[top] = (line ~ / public/) ? "public" : "other"
        next
    }
    name = ""
    if (kind ~ /^(NamespaceDecl|CXXRecordDecl|ClassTemplateDecl|CXXMethodDecl|FunctionDecl|FunctionTemplateDecl|EnumDecl|EnumConstantDecl|VarDecl|TypeAliasDecl|TypeAliasTemplateDecl|FieldDecl|ConceptDecl)$/) {
        text = line
        sub(/ '.*$/, "", text)
        n = split(text, word, " ")
        name = word[n]
        if (kind ~ /^(CXXRecordDecl|ClassTemplateDecl)$/) {
            for (i = 1; i < n; i++) if (word[i] == "class" || word[i] == "struct" || word[i] == "union") name = word[i + 1]
        }
        if (kind == "NamespaceDecl" && name == "inline") name = word[n - 1]
    }
    visible = 1
    for (i = 1; i <= top; i++) if (!open_scope[i]) visible = 0
    # A member of a class is visible when its access is public; a template's
    # own node passes its access on to what it declares.
    if (top > 0 && kinds[top] ~ /^(CXXRecordDecl|EnumDecl)$/ && access[top] != "public") visible = 0
    if (top > 0 && kinds[top] ~ /Template/ && top > 1 && kinds[top - 1] ~ /^(CXXRecordDecl)$/ && access[top - 1] != "public") visible = 0
    top++
    depth[top] = depth_here
    kinds[top] = kind
    access[top] = (kind == "CXXRecordDecl" && line ~ / class [A-Za-z_]/) ? "private" : "public"
    implicit = (line ~ / implicit /)
    open_scope[top] = visible && !implicit && name != "detail" && kind ~ /^(NamespaceDecl|CXXRecordDecl|ClassTemplateDecl|EnumDecl|FunctionTemplateDecl|TypeAliasTemplateDecl)$/
    if (visible && !implicit && name != "" && kind != "NamespaceDecl" && name ~ /^[A-Za-z_][A-Za-z_0-9]*$/ && name !~ /^operator/ && name !~ /^type-parameter/) print name
}
