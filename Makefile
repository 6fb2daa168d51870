# Wraps CMake and CTest. `make test` is what CI runs: dependencies, build, every test.
BUILD       ?= build
SAN_BUILD   ?= build-sanitize
BUILD_TYPE  ?= RelWithDebInfo
WERROR      ?= $(if $(CI),ON,OFF)
# CI keeps line tables only (-g1): what its backtraces and sanitizer reports need, built faster.
DEBUG_INFO  ?= $(if $(CI),lines,full)
JOBS        ?= $(shell nproc)
BENCH       ?=
CMAKE       ?= cmake
CTEST_FLAGS ?= --output-on-failure --timeout 600

.PHONY: all deps configure build test test-sanitize bench demo fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure:
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUERN_WERROR=$(WERROR) \
	  -DQUERN_DEBUG_INFO=$(DEBUG_INFO) > /dev/null

build: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: deps build
	ctest --test-dir $(BUILD) $(CTEST_FLAGS) -j $(JOBS)

test-sanitize: deps
	$(CMAKE) -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUERN_SANITIZE=ON -DQUERN_BUILD_BENCH=OFF \
	  -DQUERN_WERROR=$(WERROR) -DQUERN_DEBUG_INFO=$(DEBUG_INFO) > /dev/null
	$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) $(CTEST_FLAGS) -j $(JOBS)

# Benchmarks print one line per measurement: `bench=<name> key=value ...`.
bench: configure
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	bash bench/run.sh $(BUILD) $(BENCH)

# A local room with the scripted word processor and the agent carrying out one instruction.
demo: deps build
	bash tools/room/demo.sh $(BUILD)

# The libFuzzer targets (clang, ASan and UBSan), each run FUZZ_SECONDS on a seeded corpus, one
# after the other: the engine's loaders, the picture decoders, then the read path above the
# engine (a document through its readers, one room frame, JSON from outside). FUZZ_TARGETS picks
# some of them by name ("document_read room_frame"). Findings are written to build-fuzz/findings/;
# an input worth keeping goes into the target's regression folder, which `make test` replays.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= crdt_load crdt_load_incremental decode_oriented document_read room_frame outside_json
# target:corpus:max_len:regression inputs (the decoders keep none yet: their corpus stands in)
FUZZ_PLAN = crdt_load:load:8192:tests/data/crdt-fuzz-regressions \
  crdt_load_incremental:inc:8192:tests/data/crdt-fuzz-regressions \
  decode_oriented:pictures:65536:$(FUZZ_BUILD)/corpus/pictures \
  document_read:document:4096:tests/data/fuzz-regressions/document \
  room_frame:frame:65536:tests/data/fuzz-regressions/frame \
  outside_json:json:65536:tests/data/fuzz-regressions/json
fuzz:
	bash scripts/install-deps.sh --fuzz
	$(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
	  -DQUERN_BUILD_FUZZ=ON -DQUERN_SANITIZE=ON -DQUERN_BUILD_TESTS=OFF -DQUERN_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D__cpp_concepts=202002L -Wno-macro-redefined" > /dev/null
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-crdt-corpus fuzz-read-corpus fuzz-picture-corpus \
	  $(addprefix fuzz-,$(FUZZ_TARGETS))
	mkdir -p $(FUZZ_BUILD)/corpus/load $(FUZZ_BUILD)/corpus/inc $(FUZZ_BUILD)/corpus/pictures $(FUZZ_BUILD)/findings
	$(FUZZ_BUILD)/fuzz/bin/fuzz-crdt-corpus $(FUZZ_BUILD)/corpus/load && cp $(FUZZ_BUILD)/corpus/load/* $(FUZZ_BUILD)/corpus/inc/
	$(FUZZ_BUILD)/fuzz/bin/fuzz-read-corpus $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/bin/fuzz-picture-corpus $(FUZZ_BUILD)/corpus/pictures
	for p in $(FUZZ_PLAN); do \
	  target=$${p%%:*}; rest=$${p#*:}; corpus=$${rest%%:*}; rest=$${rest#*:}; max_len=$${rest%%:*}; kept=$${rest#*:}; \
	  case " $(FUZZ_TARGETS) " in *" $$target "*) ;; *) continue ;; esac; \
	  $(FUZZ_BUILD)/fuzz/bin/fuzz-$$target -max_len=$$max_len -rss_limit_mb=2048 -timeout=10 \
	    -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/findings/ $(FUZZ_BUILD)/corpus/$$corpus \
	    $$kept || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
