#!/usr/bin/python3
"""Writes a tiny stand-in voice for the speech engine's tests and benchmark.

The four models have exactly the input and output names, element types and ranks of the real
voice's models, but compute simple, predictable things in which every input reaches the audio,
so that inputs given in the wrong place, or zeros instead of the noise, change what is heard:

  duration_predictor  duration = sum(text_ids * text_mask) * mean(style_dp)        shape [1]
  text_encoder        text_emb = text_ids * text_mask + mean(style_ttl)            shape [1, 1, n]
  vector_estimator    denoised = (noisy + (current_step + 1) / total_step
                                  * (max(text_emb * mean(text_mask)) + 100 * mean(style_ttl)))
                                 * latent_mask
                      so eight steps 0..7 of 8 leave each latent value at
                      noise + 4.5 * (largest digit + 101 * mean(style_ttl))
  vocoder             wav_tts  = mean over channels of latent * 1e-3, each frame repeated
                      base_chunk_size * chunk_compress_factor times                 shape [1, L*F]
                      (with --short-vocoder: one sample per frame)

Each sample is thus a level set by the text and style_ttl, plus the mean of the frame's noise
over its channels (a spread of 1/sqrt(channels) when the noise is standard Gaussian).

The token table maps the digits "1".."9" to their values and every other code point below
0x3000 to 0; code points from 0x3000 on are outside it. So a chunk lasts (sum of its digits
minus its characters outside the table) * mean(style_dp) seconds.

Usage: make_tiny_voice.py OUTDIR [--short-vocoder] [--style-dp VALUE] [--sample-rate N]
"""
import argparse
import json
import os

import onnx
from onnx import TensorProto, helper

OPSET = 13
INDEXER_LENGTH = 0x3000


def const(name, value, dtype=TensorProto.FLOAT, dims=None):
    values = value if isinstance(value, list) else [value]
    return helper.make_node("Constant", [], [name], value=helper.make_tensor(name + "_t", dtype, dims if dims is not None else [], values))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="make_tiny_voice")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def f32(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def i64(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.INT64, shape)


def duration_predictor(path):
    nodes = [
        helper.make_node("Cast", ["text_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids_f", "text_mask"], ["masked"]),
        helper.make_node("ReduceSum", ["masked"], ["total"], keepdims=0),
        helper.make_node("ReduceMean", ["style_dp"], ["scale"], keepdims=0),
        helper.make_node("Mul", ["total", "scale"], ["dur"]),
        const("one_shape", [1], TensorProto.INT64, [1]),
        helper.make_node("Reshape", ["dur", "one_shape"], ["duration"]),
    ]
    graph = helper.make_graph(nodes, "duration_predictor",
                              [i64("text_ids", [1, "n"]), f32("style_dp", [1, "a", "b"]), f32("text_mask", [1, 1, "n"])],
                              [f32("duration", [1])])
    save(graph, path)


def text_encoder(path):
    nodes = [
        helper.make_node("Cast", ["text_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids_f", "text_mask"], ["masked"]),
        helper.make_node("ReduceMean", ["style_ttl"], ["shift"], keepdims=0),
        helper.make_node("Add", ["masked", "shift"], ["text_emb"]),
    ]
    graph = helper.make_graph(nodes, "text_encoder",
                              [i64("text_ids", [1, "n"]), f32("style_ttl", [1, "a", "b"]), f32("text_mask", [1, 1, "n"])],
                              [f32("text_emb", [1, 1, "n"])])
    save(graph, path)


def vector_estimator(path):
    nodes = [
        const("one", 1.0),
        const("hundred", 100.0),
        helper.make_node("Add", ["current_step", "one"], ["step1"]),
        helper.make_node("Div", ["step1", "total_step"], ["weight"]),
        helper.make_node("ReduceMean", ["text_mask"], ["mask_mean"], keepdims=0),
        helper.make_node("Mul", ["text_emb", "mask_mean"], ["emb"]),
        helper.make_node("ReduceMax", ["emb"], ["text_part"], keepdims=0),
        helper.make_node("ReduceMean", ["style_ttl"], ["style_mean"], keepdims=0),
        helper.make_node("Mul", ["style_mean", "hundred"], ["style_part"]),
        helper.make_node("Add", ["text_part", "style_part"], ["pull"]),
        helper.make_node("Mul", ["pull", "weight"], ["step_pull"]),
        helper.make_node("Add", ["noisy_latent", "step_pull"], ["raw"]),
        helper.make_node("Mul", ["raw", "latent_mask"], ["denoised_latent"]),
    ]
    graph = helper.make_graph(nodes, "vector_estimator",
                              [f32("noisy_latent", [1, "c", "l"]), f32("text_emb", [1, "d", "n"]), f32("style_ttl", [1, "a", "b"]),
                               f32("latent_mask", [1, 1, "l"]), f32("text_mask", [1, 1, "n"]), f32("current_step", [1]),
                               f32("total_step", [1])],
                              [f32("denoised_latent", [1, "c", "l"])])
    save(graph, path)


def vocoder(path, frame, short):
    nodes = [
        helper.make_node("ReduceMean", ["latent"], ["level"], axes=[1], keepdims=1),  # [1, 1, L]
        const("milli", 1e-3),
        helper.make_node("Mul", ["level", "milli"], ["scaled"]),
        const("flat_shape", [1, -1], TensorProto.INT64, [2]),
    ]
    if short:
        nodes.append(helper.make_node("Reshape", ["scaled", "flat_shape"], ["wav_tts"]))
    else:
        nodes += [
            helper.make_node("Transpose", ["scaled"], ["column"], perm=[0, 2, 1]),  # [1, L, 1]
            const("frame_shape", [1, 1, frame], TensorProto.INT64, [3]),
            helper.make_node("Expand", ["column", "frame_shape"], ["frames"]),  # [1, L, F]
            helper.make_node("Reshape", ["frames", "flat_shape"], ["wav_tts"]),
        ]
    graph = helper.make_graph(nodes, "vocoder", [f32("latent", [1, "c", "l"])], [f32("wav_tts", [1, "s"])])
    save(graph, path)


def style_component(dims, value):
    a, b, c = dims
    return {"data": [[[value] * c for _ in range(b)] for _ in range(a)], "dims": dims}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--short-vocoder", action="store_true")
    parser.add_argument("--style-dp", type=float, default=0.0625)
    parser.add_argument("--sample-rate", type=int, default=24000)
    args = parser.parse_args()

    base_chunk_size, chunk_compress_factor, latent_dim = 512, 6, 24
    os.makedirs(args.outdir, exist_ok=True)
    out = lambda name: os.path.join(args.outdir, name)

    duration_predictor(out("duration_predictor.onnx"))
    text_encoder(out("text_encoder.onnx"))
    vector_estimator(out("vector_estimator.onnx"))
    vocoder(out("vocoder.onnx"), base_chunk_size * chunk_compress_factor, args.short_vocoder)

    config = {
        "tts_version": "tiny",
        "ae": {"sample_rate": args.sample_rate, "base_chunk_size": base_chunk_size, "encoder": {"unused": True}},
        "ttl": {"chunk_compress_factor": chunk_compress_factor, "latent_dim": latent_dim},
        "dp": {"unused": 1},
    }
    with open(out("tts.json"), "w") as f:
        json.dump(config, f, indent=2)

    indexer = [0] * INDEXER_LENGTH
    for d in range(1, 10):
        indexer[ord(str(d))] = d
    with open(out("unicode_indexer.json"), "w") as f:
        json.dump(indexer, f, separators=(",", ":"))

    style = {
        "style_ttl": style_component([1, 4, 8], 0.5),
        "style_dp": style_component([1, 2, 4], args.style_dp),
        "metadata": {"name": "tiny"},
    }
    with open(out("F1.json"), "w") as f:
        json.dump(style, f)


if __name__ == "__main__":
    main()
