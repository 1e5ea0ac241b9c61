# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BENCHBUILD ?= build-bench
WINDOWBENCHBUILD ?= build-bench-window
DEBBUILD   ?= build-deb
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
SPEEDARGS  ?=
WINDOWBENCHARGS ?=

.PHONY: all deps configure build run test bench deb clean format lint

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/quiltview

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DQUILTVIEW_BUILD_UI=OFF -DQUILTVIEW_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BENCHBUILD) -j $(JOBS)
	$(BENCHBUILD)/bench/quiltview-bench
	$(BENCHBUILD)/bench/quiltview-speed $(SPEEDARGS)
	@cmake -S . -B $(WINDOWBENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DQUILTVIEW_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(WINDOWBENCHBUILD) --target quiltview-window-bench -j $(JOBS)
	QT_QPA_PLATFORM=offscreen $(WINDOWBENCHBUILD)/bench/quiltview-window-bench $(WINDOWBENCHARGS)

# The Debian package, from a Release build of its own with Debian's hardening flags
# (dpkg-buildflags, with immediate binding; its -g and -O2 dropped: the binaries are
# stripped and Release sets the optimisation). Leaves $(DEBBUILD)/quiltview_VERSION-1_ARCH.deb
# and fails on any error lintian finds in it.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
deb: deps
	@cmake -S . -B $(DEBBUILD) -DCMAKE_BUILD_TYPE=Release -DQUILTVIEW_BUILD_TESTS=OFF -DQUILTVIEW_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) dpkg-buildflags --get CPPFLAGS) $$($(DEB_FLAGS) dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) dpkg-buildflags --get LDFLAGS)" $(CMAKE_ARGS) >/dev/null
	@cmake --build $(DEBBUILD) -j $(JOBS)
	@rm -f $(DEBBUILD)/quiltview_*.deb
	cd $(DEBBUILD) && cpack -G DEB
	lintian --fail-on error $(DEBBUILD)/quiltview_*.deb

clean:
	rm -rf $(BUILD) $(BENCHBUILD) $(WINDOWBENCHBUILD) $(DEBBUILD)

# The sources in the project's style (.clang-format): `make format` rewrites them,
# `make lint` only checks and fails on any difference.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')

format: deps
	@clang-format -i $(FORMAT_FILES)

lint: deps
	@clang-format --dry-run -Werror $(FORMAT_FILES)

# Robustness: libFuzzer runs over the picture code and over pages read back, and the
# tests under sanitizers. They need clang and its runtime libraries (installed by
# scripts/install-deps).
FUZZBUILD    ?= build-fuzz
ASANBUILD    ?= build-asan
FUZZ_SECONDS ?= 600
FUZZ_PAGE_SECONDS ?= $(FUZZ_SECONDS)
FUZZ_HEIC_SECONDS ?= $(FUZZ_SECONDS)
FUZZ_JOBS    ?= 1
FUZZ_DIRS    = corpus seeds $(wildcard $(CURDIR)/tests/robustness/regressions)
FUZZ_PAGE_DIRS = corpus-page $(CURDIR)/fuzz/page-seeds

.PHONY: fuzz sanitize

fuzz: deps
	@cmake -S fuzz -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZBUILD) -j $(JOBS)
	@scripts/make-hostile-fixtures $(FUZZBUILD)/seeds
	@mkdir -p $(FUZZBUILD)/corpus $(FUZZBUILD)/corpus-page $(FUZZBUILD)/artifacts $(FUZZBUILD)/artifacts-page \
	  $(FUZZBUILD)/corpus-heic $(FUZZBUILD)/artifacts-heic $(FUZZBUILD)/seeds-heic
	@# HEIC seeds from libheif's encoder: plain, odd-sized (a grid item), with alpha.
	@convert -size 64x48 gradient:red-blue $(FUZZBUILD)/seeds-heic/plain.png && \
	  heif-enc -q 30 -o $(FUZZBUILD)/seeds-heic/plain.heic $(FUZZBUILD)/seeds-heic/plain.png >/dev/null && \
	  convert -size 33x17 gradient:green-white $(FUZZBUILD)/seeds-heic/odd.png && \
	  heif-enc -q 30 -o $(FUZZBUILD)/seeds-heic/odd.heic $(FUZZBUILD)/seeds-heic/odd.png >/dev/null && \
	  convert -size 32x32 gradient:none-blue $(FUZZBUILD)/seeds-heic/alpha.png && \
	  heif-enc -q 30 -o $(FUZZBUILD)/seeds-heic/alpha.heic $(FUZZBUILD)/seeds-heic/alpha.png >/dev/null && \
	  rm -f $(FUZZBUILD)/seeds-heic/*.png
	cd $(FUZZBUILD) && rm -f fuzz-*.log && ./quiltview-fuzz -max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_JOBS) \
	  -max_len=16384 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
	  -artifact_prefix=artifacts/ $(FUZZ_DIRS); \
	status=$$?; tail -n 8 fuzz-*.log 2>/dev/null; ls artifacts; \
	rm -f fuzz-*.log && ./quiltview-fuzz-page -max_total_time=$(FUZZ_PAGE_SECONDS) -jobs=$(FUZZ_JOBS) \
	  -max_len=16384 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
	  -artifact_prefix=artifacts-page/ $(FUZZ_PAGE_DIRS); \
	pageStatus=$$?; tail -n 8 fuzz-*.log 2>/dev/null; ls artifacts-page; \
	rm -f fuzz-*.log && ./quiltview-fuzz-heic -max_total_time=$(FUZZ_HEIC_SECONDS) -jobs=$(FUZZ_JOBS) \
	  -max_len=16384 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
	  -artifact_prefix=artifacts-heic/ corpus-heic seeds-heic; \
	heicStatus=$$?; tail -n 8 fuzz-*.log 2>/dev/null; ls artifacts-heic; \
	[ $$status -eq 0 ] && [ $$pageStatus -eq 0 ] && [ $$heicStatus -eq 0 ]

sanitize: deps
	@cmake -S . -B $(ASANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILTVIEW_SANITIZE=address,undefined \
	  -DQUILTVIEW_BUILD_UI=OFF -DQUILTVIEW_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASANBUILD) -j $(JOBS)
	cd $(ASANBUILD) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-suppressions.txt \
	  ctest --output-on-failure -j $(JOBS)
