# SPDX-License-Identifier: MIT
# The rendered reference: every manual page as HTML from its mdoc source
# (mandoc -Thtml), cross-links between the project's pages (a function's
# name links to its family's page; other manuals' names are left as text),
# the guide, the security policy and the changelog as pages of their own,
# and an index of them all.
#   cmake -DMANDOC=mandoc -DPAGES=docs/man -DSOURCE=. -DEXPORTS=src/exports.txt
#         -DOUTPUT=build/html -P html_reference.cmake
cmake_minimum_required(VERSION 3.25)

function(escape_html text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(page_head title out)
    set(${out} "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>${title}</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n" PARENT_SCOPE)
endfunction()

foreach(path IN ITEMS PAGES SOURCE EXPORTS OUTPUT)
    get_filename_component(${path} "${${path}}" ABSOLUTE)
endforeach()
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
file(COPY ${SOURCE}/docs/html/style.css DESTINATION ${OUTPUT})
file(GLOB pages ${PAGES}/*.[0-9])
list(SORT pages)

# mandoc links a .Xr reference only when a file NAME.SECTION exists where
# it runs: one for every page and every name a page gives.
set(staging ${OUTPUT}/.names)
file(MAKE_DIRECTORY ${staging})
set(families "")
foreach(page IN LISTS pages)
    get_filename_component(file_name ${page} NAME)
    string(REGEX REPLACE "\\.([0-9])$" "" family "${file_name}")
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${file_name}")
    file(TOUCH ${staging}/${file_name})
    file(STRINGS ${page} name_lines REGEX "^\\.Nm ")
    file(STRINGS ${page} description REGEX "^\\.Nd ")
    string(REGEX REPLACE "^\\.Nd " "" description "${description}")
    string(REPLACE "\\;" ";" description "${description}")  # file(STRINGS) escapes a semicolon
    set(description_${file_name} "${description}")
    set(names_${file_name} "")
    foreach(line IN LISTS name_lines)
        string(REGEX REPLACE "^\\.Nm +([^ ]+).*" "\\1" name "${line}")
        if(NOT name STREQUAL family)
            file(TOUCH ${staging}/${name}.${section})
            list(APPEND names_${file_name} ${name})
            set(family_of_${name} ${file_name})
        endif()
    endforeach()
    list(APPEND families ${file_name})
endforeach()

foreach(file_name IN LISTS families)
    execute_process(COMMAND ${MANDOC} -Thtml "-Ostyle=style.css,man=%N.%S.html;" ${PAGES}/${file_name}
        WORKING_DIRECTORY ${staging}
        OUTPUT_VARIABLE html
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "mandoc could not render ${file_name}")
    endif()
    # Other manuals are named, not linked: there is no page here to go to.
    string(REGEX REPLACE "<a class=\"Xr\" href=\"\">([^<]*)</a>" "<span class=\"Xr\">\\1</span>" html "${html}")
    # A function's name goes to its family's page.
    foreach(other IN LISTS families)
        foreach(name IN LISTS names_${other})
            string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${other}")
            string(REPLACE "href=\"${name}.${section}.html\"" "href=\"${other}.html\"" html "${html}")
        endforeach()
    endforeach()
    string(REPLACE "<body>" "<body>\n<p><a href=\"index.html\">Varno-6 reference</a></p>" html "${html}")
    file(WRITE ${OUTPUT}/${file_name}.html "${html}")
endforeach()
file(REMOVE_RECURSE ${staging})

# The guide, the security policy and the changelog, as their Markdown.
foreach(document IN ITEMS "docs/guide.md|guide|The guide: a request and its answer"
                          "SECURITY.md|security|Security policy" "CHANGELOG.md|changelog|Changelog")
    string(REPLACE "|" ";" parts "${document}")
    list(GET parts 0 path)
    list(GET parts 1 name)
    list(GET parts 2 title)
    file(READ ${SOURCE}/${path} text)
    escape_html("${text}" text)
    page_head("${title}" head)
    file(WRITE ${OUTPUT}/${name}.html "${head}<p><a href=\"index.html\">Varno-6 reference</a></p>\n<h1>${title}</h1>\n<pre>${text}</pre>\n</body>\n</html>\n")
endforeach()

# The index.
page_head("Varno-6 reference" index)
string(APPEND index "<h1>Varno-6 reference</h1>\n<p>The library's manual pages, rendered from the same sources as the installed ones.</p>\n")
string(APPEND index "<h2>The library</h2>\n<ul>\n")
foreach(file_name IN ITEMS varno.3 varno.hpp.3)
    escape_html("${description_${file_name}}" description)
    string(APPEND index "<li><a href=\"${file_name}.html\">${file_name}</a>: ${description}</li>\n")
endforeach()
string(APPEND index "</ul>\n<h2>Families</h2>\n<ul>\n")
foreach(file_name IN LISTS families)
    if(file_name MATCHES "^varno_.*\\.3$")
        escape_html("${description_${file_name}}" description)
        string(APPEND index "<li><a href=\"${file_name}.html\">${file_name}</a>: ${description}</li>\n")
    endif()
endforeach()
string(APPEND index "</ul>\n<h2>Functions</h2>\n<ul class=\"functions\">\n")
file(STRINGS ${EXPORTS} functions)
list(SORT functions)
foreach(function IN LISTS functions)
    if(NOT DEFINED family_of_${function})
        message(FATAL_ERROR "${function} is on no page")
    endif()
    string(APPEND index "<li><a href=\"${family_of_${function}}.html\">${function}</a></li>\n")
endforeach()
string(APPEND index "</ul>\n<h2>The tool</h2>\n<ul>\n<li><a href=\"varno.1.html\">varno.1</a>: ${description_varno.1}</li>\n</ul>\n")
string(APPEND index "<h2>More</h2>\n<ul>\n<li><a href=\"guide.html\">The guide</a>: a request and its answer, step by step</li>\n")
string(APPEND index "<li><a href=\"security.html\">Security policy</a></li>\n<li><a href=\"changelog.html\">Changelog</a></li>\n</ul>\n</body>\n</html>\n")
file(WRITE ${OUTPUT}/index.html "${index}")
list(LENGTH families page_count)
message(STATUS "the reference: ${page_count} pages, the guide, the security policy, the changelog and an index in ${OUTPUT}")
