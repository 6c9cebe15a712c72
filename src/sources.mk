# The library's sources, relative to src/. Read by CMakeLists.txt and by
# src/Makevars, so the CMake build and the R package build compile the same
# files. One file per line, continued with a backslash.
ZOR_SOURCES = \
	frame/records.cpp \
	frame/factor.cpp \
	frame/volume.cpp \
	frame/workspace.cpp \
	spherical/estep.cpp \
	spherical/mstep.cpp \
	spherical/em.cpp \
	spherical/onecomponent.cpp \
	ellipsoidal/estep.cpp \
	ellipsoidal/mstep.cpp \
	ellipsoidal/em.cpp \
	ellipsoidal/onecomponent.cpp \
	orientation/estep.cpp \
	orientation/mstep.cpp \
	orientation/em.cpp \
	orientation/onecomponent.cpp \
	diagonal/estep.cpp \
	diagonal/mstep.cpp \
	diagonal/em.cpp \
	diagonal/onecomponent.cpp \
	axes/estep.cpp \
	axes/mstep.cpp \
	axes/em.cpp \
	prior/mstep.cpp \
	prior/em.cpp \
	hierarchical/agglomeration.cpp \
	hierarchical/pair_search.cpp \
	hierarchical/ei_vi.cpp \
	hierarchical/eee.cpp \
	hierarchical/chains.cpp \
	hierarchical/vvv.cpp \
	hierarchical/efv_vfv.cpp \
	hierarchical/classlik.cpp
