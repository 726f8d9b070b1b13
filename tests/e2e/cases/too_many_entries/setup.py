open("users.cfg","w").write("on\n" + "".join(f"N{i}\n" for i in range(1000)) + ";late comment\n")
