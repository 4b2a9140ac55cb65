import json, subprocess

tool = subprocess.Popen(["arbmath", "eval"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

def call(op, **args):
    tool.stdin.write(json.dumps({"op": op, "args": args}) + "\n")
    tool.stdin.flush()
    answer = json.loads(tool.stdout.readline())
    if not answer["ok"]:
        raise ValueError(answer["error"])
    return answer["result"]

print(int(call("UniswapV2Math.CalculateAmountOut", amountIn="100000000000000000",
               reserveIn="1000000000000000000", reserveOut="100000000000000000000", fee=3000)))
