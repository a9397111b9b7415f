#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks: a table of the engine's and the editor's times side by
# side with command-line peers on the same generated inputs. Arguments go to the bench program:
#   --runs N           runs per scenario (default 5)
#   --only AREA[,...]  only these areas (--list names them)
#   --list             list the areas and exit
# A full run takes over an hour; the optimise area alone is long on big installed manuals.
SETUP_SET=all
source "$(dirname "$0")/lib.sh"
configure_tree "$BUILD"
cmake --build "$BUILD" --parallel "$(nproc)" --target bench
exec "$BUILD/bench/ovpdf_bench" "$@"
