# SPDX-License-Identifier: MIT
# varno_describe_version() over scratch trees: the plain version outside
# git, inside another project's checkout and at the release tag; +dev.N.gHASH
# after a tag and with no tag at all.
#   cmake -DSOURCE=<source tree> -DSCRATCH=<directory> -P version_describe.cmake
cmake_minimum_required(VERSION 3.25)
find_package(Git)
if(NOT GIT_FOUND)
    message(STATUS "git not found: skipped")
    return()
endif()
include(${SOURCE}/cmake/version.cmake)
set(PROJECT_VERSION 6.0.0)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(git directory)
    execute_process(COMMAND ${GIT_EXECUTABLE} -c user.name=t -c user.email=t@t -c commit.gpgsign=false
                            -c tag.gpgsign=false ${ARGN}
                    WORKING_DIRECTORY ${directory} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()
function(head directory out)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD WORKING_DIRECTORY ${directory}
                    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${out} ${hash} PARENT_SCOPE)
endfunction()
function(expect directory want what)
    set(PROJECT_SOURCE_DIR ${directory})
    varno_describe_version(got)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${what}: ${got}, not ${want}")
    endif()
    message(STATUS "${what}: ${got}")
endfunction()

set(plain ${SCRATCH}/tarball)
file(MAKE_DIRECTORY ${plain})
# The scratch directory may lie inside a checkout (the build tree): git
# is told to look no higher.
set(ENV{GIT_CEILING_DIRECTORIES} ${SCRATCH})
expect(${plain} 6.0.0 "no git")
unset(ENV{GIT_CEILING_DIRECTORIES})

set(repo ${SCRATCH}/repo)
file(MAKE_DIRECTORY ${repo}/inner)
git(${repo} init -q)
file(WRITE ${repo}/a "1\n")
git(${repo} add a)
git(${repo} commit -q -m one)
file(WRITE ${repo}/a "2\n")
git(${repo} commit -q -a -m two)
head(${repo} hash)
expect(${repo} 6.0.0+dev.2.g${hash} "no release tag, 2 commits")
git(${repo} tag v6.0.0)
expect(${repo} 6.0.0 "at the release tag")
git(${repo} tag not-a-release)
expect(${repo} 6.0.0 "at the release tag and another")
file(WRITE ${repo}/a "3\n")
git(${repo} commit -q -a -m three)
head(${repo} hash)
expect(${repo} 6.0.0+dev.1.g${hash} "a commit after the tag")
file(WRITE ${repo}/inner/b "b\n")
expect(${repo}/inner 6.0.0 "inside another project's checkout")
file(REMOVE_RECURSE ${SCRATCH})
