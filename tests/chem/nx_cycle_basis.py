#!/usr/bin/python3
"""Minimum cycle basis sizes of graphs with networkx: reads lines 'name<TAB>i/j;i/j;...' and prints
'name<TAB>size,size,...' (sizes ascending)."""
import sys

import networkx as nx

for line in open(sys.argv[1]):
    name, edges = line.rstrip("\n").split("\t")
    g = nx.Graph()
    for e in edges.split(";"):
        i, j = e.split("/")
        g.add_edge(int(i), int(j))
    sizes = sorted(len(c) for c in nx.minimum_cycle_basis(g))
    print("%s\t%s" % (name, ",".join(str(s) for s in sizes)))
