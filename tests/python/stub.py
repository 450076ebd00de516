"""The type stub's view of the module: each class's properties and methods in the order
the stub lists them, read from drelvik.pyi beside the module, so that the tests hold the
module to the stub and list no field again."""

import ast
import pathlib

import drelvik

STUB = pathlib.Path(drelvik.__file__).with_name("drelvik.pyi")
REPORT_CLASSES = ("Header", "Block", "Image", "Run", "Part", "Loader", "Output", "Report")


def _members(tree):
    classes = {}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        properties, methods = [], []
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                decorated = any(isinstance(d, ast.Name) and d.id == "property"
                                for d in item.decorator_list)
                (properties if decorated else methods).append(item.name)
            elif isinstance(item, ast.AnnAssign):
                properties.append(item.target.id)
        classes[node.name] = (tuple(properties), tuple(methods))
    return classes


CLASSES = _members(ast.parse(STUB.read_text()))


def properties(kind):
    """The fields of a report's class, as the stub lists them."""
    return CLASSES[kind][0]
